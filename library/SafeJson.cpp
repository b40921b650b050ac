// Bounded JSON reading: a scan that follows juce::JSON's own grammar for strings and brackets, so
// the depth it measures is the depth the parser would recurse to.
#include "SafeJson.h"

#include "SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vk
{

// Brackets inside strings do not count, and a stray closer at depth 0 is ignored so the depth
// never goes negative. With maxDepth 2, "[[1]]" peaks at 2 and passes, while "[[[" stops at its
// third bracket.
bool jsonDepthWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    juce::juce_wchar quote = 0; // the quote of the string being read, or 0 outside strings
    for (auto p = text.getCharPointer();;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return true;
        if (quote != 0)
        {
            if (c == '\\')
            {
                // An escaped quote must not end the string, so the character after a backslash is
                // consumed here. If that is the terminator the scan has to end now, since p
                // already stands past it.
                if (p.getAndAdvance() == 0)
                    return true;
            }
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
}

juce::var parseJson (const juce::String& text, int maxDepth)
{
    if (!jsonDepthWithin (text, maxDepth))
        return {};
    return juce::JSON::parse (text);
}

bool readTextFile (const juce::File& file, std::uint64_t maxBytes, juce::String& text)
{
    std::string bytes;
    if (readRegularFile (file.getFullPathName().toStdString(), maxBytes, bytes) != FileRead::ok)
        return false;
    text = juce::String::createStringFromData (bytes.data(), (int) bytes.size());
    return true;
}

juce::var readJsonFile (const juce::File& file, std::uint64_t maxBytes, int maxDepth)
{
    juce::String text;
    if (!readTextFile (file, maxBytes, text))
        return {};
    return parseJson (text, maxDepth);
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    const auto temporary =
        target.getSiblingFile (target.getFileNameWithoutExtension() + "." + juce::Uuid().toString() + ".tmp");
    const auto path = temporary.getFullPathName().toStdString();
    // O_EXCL refuses a name already taken, so the unlink below can only hit a file this call
    // created.
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;

    const char* data = text.toRawUTF8();
    size_t left = text.getNumBytesAsUTF8();
    bool ok = true;
    // A write may take only part: of 10 bytes, 6 written leaves 4 for the next round. Empty text
    // skips the loop and still replaces the target.
    while (ok && left > 0)
    {
        const auto n = ::write (fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
        {
            data += n;
            left -= (size_t) n;
        }
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write; its own failure also prevents the rename.
    ok = ::close (fd) == 0 && ok;
    ok = ok && std::rename (path.c_str(), target.getFullPathName().toRawUTF8()) == 0;
    if (!ok)
        ::unlink (path.c_str());
    return ok;
}

} // namespace vk
