#include "Kit.h"
namespace vk
{
bool readWav (const std::string&, Sample&, std::string& error)
{
    error = "cannot open";
    return false;
}
bool decodeWav (const unsigned char*, size_t, Sample&, std::string& error)
{
    error = "not a WAV file";
    return false;
}
} // namespace vk
