#include "Kit.h"
namespace vk
{
ParseResult parseKit (const std::string&)
{
    ParseResult r;
    r.errors.push_back ("not implemented");
    return r;
}
} // namespace vk
