// For the targets of the foreign kit readers: a source folder holding a sample and an include file, and
// the oracle that a kit they accept, written out, loads.
#pragma once

#include "AudioDecode.h"
#include "FuzzJuce.h"
#include "Kit.h"
#include "KitImport.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace vkfuzz
{

struct ImportSource
{
    ImportSource()
    {
        source = folders.root.getChildFile ("source");
        source.getChildFile ("s").createDirectory();
        vk::DecodedAudio a;
        a.channels = 1;
        a.sampleRate = 8000;
        for (int i = 0; i < 400; ++i)
            a.samples.push_back ((float) std::sin (i * 0.1) * 0.5f);
        std::string error;
        for (const char* name : { "a.wav", "s/b.wav" })
            vk::writeWav (source.getChildFile (name).getFullPathName().toStdString(), a, error);
        source.getChildFile ("inc.sfzh").replaceWithText ("<region> key=40 sample=a.wav\n");
    }

    // Writes an accepted kit into a fresh folder; it must load.
    void writeAndLoad (vk::ImportedKit& kit) const
    {
        const auto out = folders.root.getChildFile ("out");
        out.deleteRecursively();
        out.createDirectory();
        juce::String error;
        if (vk::writeImportedKit (kit, out, error))
        {
            const auto loaded = vk::loadKitFolder (out.getFullPathName().toStdString());
            if (!loaded.ok && !loaded.errors.empty())
                std::fprintf (stderr, "%s\n", loaded.errors[0].c_str());
            require (loaded.ok, "an imported kit loads");
            require (loaded.kit.padCount >= 1 && loaded.kit.padCount <= 8, "one to eight pads");
        }
        else
            require (error.isNotEmpty(), "a refusal says why");
    }

    JuceFolders folders;
    juce::File source;
};

} // namespace vkfuzz
