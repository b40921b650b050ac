#include "Kit.h"
namespace vk
{
ParseResult loadKitFolder (const std::string& path) { return parseKit (path); }
} // namespace vk
