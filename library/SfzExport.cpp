// The SFZ written here is the subset the SFZ import reads, so an export imports back to a kit that sounds
// the same: a sample pad's files keep their velocities (each file's region covers the velocities whose
// nearest file it is) and its levels; a bounced pad carries its level, pan and velocity response in the
// bounces, so its regions play them as they are.
#include "SfzExport.h"

#include "AudioDecode.h"
#include "Engine.h"
#include "Kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace vk
{
namespace
{

constexpr double kBounceRate = 48000;
constexpr int kBlock = 512;

bool isPlainSamplePad (const Pad& pad)
{
    for (int l = 0; l < pad.layerCount; ++l)
    {
        const auto& layer = pad.layers[l];
        // A layer the hit's velocity changes is more than its files: it is bounced as it sounds.
        if (layer.source != sourceSample || layer.hasAmp || layer.filterType != filterNone || layer.drive > 0
            || layer.delay > 0 || layer.slotCount == 0 || layer.velPitch != 0.0f || layer.velDecay != 1.0f
            || layer.velCutoff != 0.0f || layer.velDrive != 0.0f)
            return false;
    }
    return pad.layerCount > 0;
}

std::string number (double v) { return juce::String (v, 4).toStdString(); }

// The pad alone through the engine at `velocity`, until it has died away (at most 30 seconds).
DecodedAudio bounce (const Kit& kit, int padIndex, float velocity)
{
    auto solo = std::make_unique<Kit>();
    solo->samples = kit.samples;
    solo->pads[0] = kit.pads[padIndex];
    solo->pads[0].vary = 0;
    solo->pads[0].varyTime = 0; // a late start would be in every bounce, a flam of its own at each velocity
    solo->padCount = 1;
    auto engine = std::make_unique<Engine>();
    engine->prepare (kBounceRate);
    engine->setKit (solo.get());
    engine->noteOn (solo->pads[0].note, velocity);

    DecodedAudio out;
    out.channels = 2;
    out.sampleRate = (int) kBounceRate;
    out.bitsPerSample = 32;
    std::vector<float> left (kBlock), right (kBlock);
    float* channels[] = { left.data(), right.data() };
    size_t lastSound = 0;
    const auto maxFrames = (size_t) (kMaxImportedSeconds * kBounceRate);
    for (size_t frame = 0; frame < maxFrames; frame += kBlock)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        engine->render (channels, 1, kBlock);
        for (int i = 0; i < kBlock && frame + (size_t) i < maxFrames; ++i)
        {
            out.samples.push_back (left[(size_t) i]);
            out.samples.push_back (right[(size_t) i]);
            if (std::abs (left[(size_t) i]) > 1e-5f || std::abs (right[(size_t) i]) > 1e-5f)
                lastSound = frame + (size_t) i + 1;
        }
        if (frame > lastSound + (size_t) (0.25 * kBounceRate))
            break;
    }
    out.samples.resize (std::max<size_t> (1, lastSound) * 2);
    return out;
}

std::string safeName (const juce::String& name)
{
    auto s = juce::File::createLegalFileName (name).replaceCharacters (" ", "_").toStdString();
    return s.empty() ? "kit" : s;
}

} // namespace

juce::File exportSfz (const juce::File& kitFolder, const juce::File& folder, std::vector<std::string>& notes,
                      juce::String& error)
{
    const auto loaded = loadKitFolder (kitFolder.getFullPathName().toStdString());
    if (!loaded.ok)
    {
        error = "not a usable kit: " + juce::String::fromUTF8 (loaded.errors.empty() ? "" : loaded.errors[0].c_str());
        return {};
    }
    const auto& kit = loaded.kit;

    // Written beside the target, hidden, and renamed over it when complete.
    const auto parent = folder.getParentDirectory();
    const auto temp = parent.getNonexistentChildFile ("." + folder.getFileName() + ".writing", "", false);
    if (!parent.isDirectory() || ::mkdir (temp.getFullPathName().toRawUTF8(), 0755) != 0
        || ::mkdir (temp.getChildFile ("samples").getFullPathName().toRawUTF8(), 0755) != 0)
    {
        temp.deleteRecursively();
        error = "cannot write into " + parent.getFullPathName();
        return {};
    }
    const auto failed = [&] (const juce::String& why)
    {
        temp.deleteRecursively();
        error = why;
        return juce::File();
    };

    // Names go into comment lines: a line break in one would start opcodes of its own.
    const auto commentText = [] (std::string s)
    {
        for (auto& c : s)
            if ((unsigned char) c < 0x20 || c == 0x7f)
                c = ' ';
        return s;
    };
    std::string sfz =
        "// " + commentText (kit.name) + ", written by vortaki export-sfz\n<control> default_path=samples/\n";
    std::map<std::string, std::string> copied; // kit file -> its name in samples/
    for (int p = 0; p < kit.padCount; ++p)
    {
        const auto& pad = kit.pads[p];
        const auto padName = pad.name.empty() ? "pad" + std::to_string (p + 1) : pad.name;
        sfz += "\n// " + commentText (padName) + "\n<group> key=" + std::to_string (pad.note)
               + " pitch_keycenter=" + std::to_string (pad.note);
        if (pad.choke != 0)
            sfz += " group=" + std::to_string (pad.choke) + " off_by=" + std::to_string (pad.choke);

        if (isPlainSamplePad (pad))
        {
            sfz += " pan=" + number (pad.pan * 100) + " amp_veltrack=" + number (pad.velocity * 100) + "\n";
            if (pad.vary > 0)
                notes.push_back ("pad \"" + padName + "\": its vary not carried over");
            if (pad.varyTime > 0)
                notes.push_back ("pad \"" + padName + "\": its vary_time not carried over");
            for (int l = 0; l < pad.layerCount; ++l)
            {
                const auto& layer = pad.layers[l];
                // The files' velocities, in order; each covers the MIDI velocities nearest to it.
                std::vector<float> velocities;
                for (int s = 0; s < layer.slotCount; ++s)
                    velocities.push_back (kit.samples[(size_t) (layer.firstSlot + s)].velocity);
                std::sort (velocities.begin(), velocities.end());
                velocities.erase (std::unique (velocities.begin(), velocities.end()), velocities.end());
                for (size_t g = 0; g < velocities.size(); ++g)
                {
                    const double low = g == 0 ? 0.0 : (velocities[g - 1] + velocities[g]) / 2.0;
                    const double high = g + 1 == velocities.size() ? 1.0 : (velocities[g] + velocities[g + 1]) / 2.0;
                    const int lovel = g == 0 ? 1 : (int) std::floor (low * 127) + 1;
                    const int hivel = g + 1 == velocities.size() ? 127 : (int) std::floor (high * 127);
                    if (lovel > hivel)
                        continue;
                    std::vector<const SampleSlot*> group;
                    for (int s = 0; s < layer.slotCount; ++s)
                        if (kit.samples[(size_t) (layer.firstSlot + s)].velocity == velocities[g])
                            group.push_back (&kit.samples[(size_t) (layer.firstSlot + s)]);
                    for (size_t r = 0; r < group.size(); ++r)
                    {
                        auto& name = copied[group[r]->file];
                        if (name.empty())
                        {
                            name = group[r]->file.rfind ("samples/", 0) == 0 ? group[r]->file.substr (8)
                                                                             : "kit/" + group[r]->file;
                            const auto target = temp.getChildFile ("samples").getChildFile (name);
                            target.getParentDirectory().createDirectory();
                            if (!kitFolder.getChildFile (juce::String::fromUTF8 (group[r]->file.c_str()))
                                     .copyFileTo (target))
                                return failed ("cannot copy " + juce::String::fromUTF8 (group[r]->file.c_str()));
                        }
                        sfz += "<region> sample=" + name + " lovel=" + std::to_string (lovel)
                               + " hivel=" + std::to_string (hivel);
                        if (group.size() > 1)
                            sfz += " lorand=" + number ((double) r / (double) group.size())
                                   + " hirand=" + number ((double) (r + 1) / (double) group.size());
                        // A region's volume replaces its group's, so the pad's and the layer's levels go in together.
                        if (const float level = pad.level * layer.level; level != 1.0f)
                            sfz += " volume=" + number (20 * std::log10 (std::max (level, 1e-6f)));
                        sfz += "\n";
                    }
                }
            }
            continue;
        }

        // Bounced: the pad's level, pan and velocity response are in the files.
        sfz += " amp_veltrack=0\n";
        if (pad.vary > 0)
            notes.push_back ("pad \"" + padName + "\": its vary not carried over (bounced without it)");
        if (pad.varyTime > 0)
            notes.push_back ("pad \"" + padName + "\": its vary_time not carried over (bounced without it)");
        for (int b = 0; b < kBounceVelocities; ++b)
        {
            const int lovel = b * 127 / kBounceVelocities + 1, hivel = (b + 1) * 127 / kBounceVelocities;
            const float velocity = (float) ((lovel + hivel) / 2.0 / 127.0);
            const auto audio = bounce (kit, p, velocity);
            const auto name = "bounced/" + safeName (juce::String::fromUTF8 (padName.c_str())) + "-"
                              + std::to_string (p + 1) + "-v" + std::to_string (b + 1) + ".wav";
            temp.getChildFile ("samples/bounced").createDirectory();
            std::string why;
            if (!writeWav (temp.getChildFile ("samples").getFullPathName().toStdString() + "/" + name, audio, why))
                return failed (juce::String::fromUTF8 (("cannot write " + name + ": " + why).c_str()));
            sfz += "<region> sample=" + name + " lovel=" + std::to_string (lovel) + " hivel=" + std::to_string (hivel)
                   + "\n";
        }
    }

    const auto sfzName = safeName (juce::String::fromUTF8 (kit.name.empty() ? "kit" : kit.name.c_str())) + ".sfz";
    {
        juce::FileOutputStream out (temp.getChildFile (sfzName));
        if (out.failedToOpen() || !out.write (sfz.data(), sfz.size()))
            return failed ("cannot write " + sfzName);
        out.flush();
        if (out.getStatus().failed())
            return failed ("cannot write " + sfzName);
    }

    // An earlier export is swapped with the new one in one step where the file system can, so that a stop at any
    // moment leaves the old or the new folder in place; else it is moved aside and removed only once the new one
    // is in.
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (folder.exists()
        && ::renameat2 (AT_FDCWD, temp.getFullPathName().toRawUTF8(), AT_FDCWD, folder.getFullPathName().toRawUTF8(),
                        RENAME_EXCHANGE)
               == 0)
    {
        temp.deleteRecursively(); // the earlier export, now
        return folder.getChildFile (sfzName);
    }
#endif
    juce::File aside;
    if (folder.exists())
    {
        aside = parent.getNonexistentChildFile ("." + folder.getFileName() + ".old", "", false);
        if (std::rename (folder.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
            return failed ("cannot replace " + folder.getFullPathName());
    }
    if (std::rename (temp.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()) != 0)
    {
        if (aside != juce::File())
            std::rename (aside.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8());
        return failed ("cannot write " + folder.getFullPathName());
    }
    if (aside != juce::File())
        aside.deleteRecursively();
    return folder.getChildFile (sfzName);
}

} // namespace vk
