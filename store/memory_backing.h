// What memory costs before it is touched, which decides how a block for data
// of unknown size is first asked for.
#pragma once

// Whether memory that is allocated but not yet touched costs nothing: on
// Linux a page comes at its first touch, so a block for the most the data
// may hold costs what the data fills of it; on Windows an allocation is
// charged whole at once.
bool untouched_memory_is_free();
