#include "Commands.h"
namespace vk::cli
{
int check (const Args&) { return 1; }
} // namespace vk::cli
