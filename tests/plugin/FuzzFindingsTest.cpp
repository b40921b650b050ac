// What the fuzzers found, each kept as a case that fails without its fix.
#include "Package.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

namespace
{

// The host's state wrapping, as copyXmlToBinary writes it: magic, length, text, a terminating zero.
juce::MemoryBlock wrapState (const std::string& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.size() + 1);
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    return block;
}

// juce's XML reader ran past the end of a state whose text held malformed UTF-8 (bytes 0xff, an entity
// after them): such a state is refused whole, and the parameters keep their values.
TEST (FuzzFindings, AStateWithMalformedUtf8IsRefusedWhole)
{
    vktest::TestFolders folders;
    VortakiProcessor p (false);
    const auto* tune = p.parameters.getRawParameterValue ("pad1_tune");
    const std::string params = R"(<PARAMS><PARAM id="pad1_tune" value="7.0"/><PARAM id="pad1_pan" value="0.5)";
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                             "\n<VORTAKI version=\"1\">";
    for (const std::string bad : { "\xff\xff\xff\xff &amp;\"/>", "\xc3\"/>", "\xe2\x28\xa1 &quot;\"/>" })
    {
        const auto state = wrapState (head + params + bad + "</PARAMS></VORTAKI>");
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (tune->load(), 0.0f);
    }

    // The same state in well-formed UTF-8 is applied.
    const auto good = wrapState (head + params + "\xc3\xa9\"/></PARAMS></VORTAKI>");
    p.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_EQ (tune->load(), 7.0f);
}

// A request's "seq" past the range of a 64-bit integer had no defined conversion: it reads as no
// sequence number (0, ignored), while whole numbers read as they are.
TEST (FuzzFindings, ARequestSequenceNumberOutOfRangeReadsAsNone)
{
    vktest::TestFolders folders;
    const auto file = folders.base.getChildFile ("requests/all.json");
    file.getParentDirectory().createDirectory();
    const struct
    {
        const char* seq;
        int64_t expected;
    } rows[] = { { "3473333333000000000000000000000000000000000000000000000000000000000000000000000000000", 0 },
                 { "-1e300", 0 },
                 { "1798636922685133637", 1798636922685133637 },
                 { "17", 17 },
                 { "2.5e3", 2500 } };
    for (const auto& row : rows)
    {
        ASSERT_TRUE (file.replaceWithText (juce::String ("{ \"load\": \"x\", \"seq\": ") + row.seq + " }"));
        juce::String load;
        EXPECT_EQ (VortakiProcessor::readRequest (file, load), row.expected) << row.seq;
    }
}

// The JSON reader's message quotes the bytes it stopped at, which may be part of a character; a kit.json
// that stopped it there gave a message that juce's UTF-8 conversion wrote past the end of its buffer with,
// when an import or the processor turned it into the error they report. The message escapes such bytes.
TEST (FuzzFindings, AJsonErrorAtMalformedUtf8IsReportedAsValidText)
{
    vktest::TestFolders folders;
    const auto valid = [] (const juce::String& s) { return juce::CharPointer_UTF8::isValidString (s.toRawUTF8(), -1); };
    // The last is well-formed UTF-8: the reader stops at the first byte of the "é" that cannot begin a value.
    for (const std::string text :
         { "{\"\x80\": 1}", "{\"pads\": [\"\xc3", "{\"a\xe2\x28\xa1\": 1}", "[\xff\xfe", "{\"name\": \xc3\xa9}" })
    {
        const auto parsed = vk::parseKit (text);
        ASSERT_FALSE (parsed.ok);
        ASSERT_EQ (parsed.errors.size(), 1u);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (parsed.errors[0].c_str(), -1)) << parsed.errors[0];

        // As the kit.json of a package: refused, with a message in text, and the library untouched. The package
        // is zipped here, as the export refuses a kit that does not load.
        const auto kit = folders.root.getChildFile ("work/Broken");
        kit.createDirectory();
        ASSERT_TRUE (kit.getChildFile ("kit.json").replaceWithData (text.data(), text.size()));
        const auto package = folders.root.getChildFile ("work/broken.vortaki");
        {
            juce::ZipFile::Builder zip;
            zip.addFile (kit.getChildFile ("kit.json"), 9, "kit.json");
            juce::FileOutputStream out (package);
            ASSERT_TRUE (out.openedOk());
            out.setPosition (0);
            out.truncate();
            ASSERT_TRUE (zip.writeToStream (out, nullptr));
        }
        juce::String error;
        EXPECT_FALSE (vk::exportKit (kit, package, error));
        EXPECT_TRUE (error.startsWith ("not a usable kit: not valid JSON: ")) << error;
        EXPECT_EQ (vk::importKit (package, error), juce::File());
        EXPECT_TRUE (error.startsWith ("not a usable kit: not valid JSON: ")) << error;
        EXPECT_TRUE (valid (error));
        EXPECT_EQ (folders.library.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

        // As a kit folder the processor loads: it keeps its kit and says why in text.
        VortakiProcessor p (false);
        EXPECT_FALSE (p.loadKitFolder (kit));
        EXPECT_TRUE (valid (p.kitStatus())) << p.kitStatus();
    }
}

} // namespace
