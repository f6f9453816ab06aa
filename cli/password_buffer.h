// The one place a password's bytes are held while the key is made: a
// buffer of one terminal line that wipes itself.
#pragma once

#include <cstddef>

class Password {
public:
    // Room for one terminal line; a canonical-mode line is never longer.
    static constexpr std::size_t CAPACITY = 4096;

    Password() = default;
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const char* c_str() const { return bytes; }
    std::size_t size() const { return length; }
    bool equals(const Password& other) const;
    // Whether a NUL byte stands among the size bytes.
    bool has_nul() const;
    // Wipes the bytes; the object is then the empty password.
    void clear();

    // For the terminal reader: room for CAPACITY bytes, then the count.
    char* buffer() { return bytes; }
    void set_size(std::size_t n)
    {
        length = n;
        bytes[n] = '\0';
    }

private:
    char bytes[CAPACITY + 1] = {};
    std::size_t length = 0;
};
