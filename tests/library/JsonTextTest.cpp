/*
 * Checks that JSON text keeps characters beyond the Basic Multilingual Plane. The first test hands
 * raw text to joinSurrogateEscapes and compares the whole result, so an unwanted change elsewhere
 * in the text shows too. The second goes through toJson and parseJson and sets JUCE's own writer
 * and parser beside them.
 */
#include "JsonText.h"
#include "SafeJson.h"

#include <gtest/gtest.h>

namespace
{

const auto drum = juce::String::fromUTF8 ("\xF0\x9F\xA5\x81"); // U+1F941, beyond the Basic Multilingual Plane

TEST (JsonText, SurrogatePairsBecomeTheirCharacterAndNothingElseChanges)
{
    const struct
    {
        const char* in;
        juce::String out;
    } rows[] = {
        { R"({"n": "a\ud83e\udd41b"})", "{\"n\": \"a" + drum + "b\"}" },
        { R"({"n": "\uD83E\uDD41"})", "{\"n\": \"" + drum + "\"}" },
        { R"({"n": "\\ud83e\\udd41"})", R"({"n": "\\ud83e\\udd41"})" }, // escaped backslashes, no escapes
        { R"({"n": "\\\ud83e\udd41"})", "{\"n\": \"\\\\" + drum + "\"}" },
        { R"({"n": "\ud83e x \udd41"})", R"({"n": "\ufffd x \ufffd"})" }, // halves without partners
        { R"({"n": "\ud83e\u0041"})", R"({"n": "\ufffd\u0041"})" },
        { R"({"n": "\u00e9\n\ud83e)", R"({"n": "\u00e9\n\ufffd)" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (vk::joinSurrogateEscapes (row.in).toStdString(), row.out.toStdString()) << row.in;
}

TEST (JsonText, ANameBeyondTheBasicPlaneRoundTrips)
{
    const auto name = "Kit " + drum + juce::String::fromUTF8 (" \xC3\xA9 \xD0\x91");
    // The var below holds a counted reference to the object, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    const juce::var value (object);

    for (const bool oneLine : { false, true })
    {
        const auto text = vk::toJson (value, oneLine);
        EXPECT_TRUE (text.contains (drum)) << text; // written as the character itself
        EXPECT_EQ (vk::parseJson (text)["name"].toString(), name);
        EXPECT_EQ (juce::JSON::parse (text)["name"].toString(), name); // even through the plain parser
        EXPECT_TRUE (vk::toJson (vk::parseJson (text), oneLine) == text);
    }
    // What other programs write (every character escaped) reads right too.
    EXPECT_EQ (vk::parseJson (juce::JSON::toString (value))["name"].toString(), name);
    EXPECT_NE (juce::JSON::parse (juce::JSON::toString (value))["name"].toString(), name);
}

} // namespace
