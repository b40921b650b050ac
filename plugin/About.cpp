// JucePlugin_VersionString is the project's version, which juce_add_plugin defines for every JUCE-side source.
#include "About.h"

juce::String vk::aboutText()
{
    return juce::String ("Vortaki ") + JucePlugin_VersionString
           + "\n"
             "Drum-machine instrument\n"
             "\n"
             "Free software under the GNU General Public License, version 3 or (at your option) any later "
             "version: you may share and change it under its terms. It comes with no warranty.\n"
             "\n"
             "Built on JUCE 7, used under the GPL v3. The Silkscreen font is under the SIL Open Font License "
             "1.1.";
}
