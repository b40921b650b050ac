// What the standalone application's About box says: the program, its version and its licence.
#pragma once

#include <juce_core/juce_core.h>

namespace vk
{
juce::String aboutText();
}
