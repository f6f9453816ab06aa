#include "store/memory_backing.h"

bool untouched_memory_is_free()
{
    return true;
}
