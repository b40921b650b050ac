# Adds the plug-in's licence to the LV2 description that JUCE's generator has just written.
# usage: cmake -DTTL=.../dsp.ttl -DURI=plugin-uri -P Lv2Licence.cmake
file(READ "${TTL}" text)
if(NOT text MATCHES "doap#license")
    file(APPEND "${TTL}" "\n<${URI}> <http://usefulinc.com/ns/doap#license> <https://spdx.org/licenses/GPL-3.0-or-later> .\n")
endif()
