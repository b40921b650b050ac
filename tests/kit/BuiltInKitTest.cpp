/*
 * Parses the kit embedded in the binary and pins its name, pad order, notes, layer counts and a
 * few sound values, so an edit to that JSON which changes one of them fails here.
 */
#include "BinaryData.h"
#include "Kit.h"

#include <gtest/gtest.h>

TEST (BuiltInKit, ParsesToEightPadsWithSharedHatChoke)
{
    const auto r = vk::parseKit (std::string (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize));
    ASSERT_TRUE (r.ok) << r.errors[0];
    const auto& k = r.kit;
    EXPECT_EQ (k.name, "Hull Breach");
    EXPECT_TRUE (k.id.empty());
    EXPECT_EQ (k.vortLevel, -1);
    EXPECT_TRUE (k.samples.empty());
    // Fatal, since the loop and the lookups below index pads 0 to 7.
    ASSERT_EQ (k.padCount, 8);

    const char* names[] = { "KICK", "SNARE", "CLAP", "HAT", "OPEN", "TOM", "ZAP", "DEBRIS" };
    const int notes[] = { 36, 38, 39, 42, 46, 45, 37, 49 };
    const int layers[] = { 2, 2, 1, 2, 2, 2, 1, 2 };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (k.pads[i].name, names[i]);
        EXPECT_EQ (k.pads[i].note, notes[i]);
        EXPECT_EQ (k.pads[i].layerCount, layers[i]);
        // Pads 3 and 4, HAT and OPEN, share choke group 1; the others expect 0.
        EXPECT_EQ (k.pads[i].choke, (i == 3 || i == 4) ? 1 : 0);
    }

    const auto& kick = k.pads[0].layers[0];
    EXPECT_EQ (kick.pitchStart, 170.0f);
    EXPECT_EQ (kick.pitchEnd, 46.0f);
    // 0.35 has no exact binary form, hence the tolerant comparison; 170 and 46 are exact.
    EXPECT_FLOAT_EQ (kick.drive, 0.35f);
    const auto& clap = k.pads[2].layers[0];
    EXPECT_EQ (clap.repeats, 4);
    EXPECT_FLOAT_EQ (clap.interval, 0.011f);
    const auto& hat = k.pads[3].layers[0];
    EXPECT_EQ (hat.source, vk::sourceFm);
    EXPECT_EQ (hat.pitchEnd, 3200.0f);
    EXPECT_EQ (k.pads[7].layers[0].modeCount, 5);
    EXPECT_EQ (k.pads[7].layers[1].noiseColor, vk::noisePink);
    EXPECT_EQ (k.pads[7].layers[1].filterStart, 6000.0f);
}
