# BinaryData::hullbreach_json and hullbreach_jsonSize as JUCE's generator declares them, for a build
# without JUCE. The file is written at configure time; CMake runs again when the kit changes.
set(kit ${CMAKE_CURRENT_SOURCE_DIR}/hullbreach.json)
set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded)
file(READ ${kit} bytes HEX)
file(SIZE ${kit} size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE ${out}/BinaryData.h
     "#pragma once\nnamespace BinaryData\n{\nextern const char* hullbreach_json;\nconst int hullbreach_jsonSize = ${size};\n}\n")
file(WRITE ${out}/BinaryData.cpp
     "#include \"BinaryData.h\"\nnamespace BinaryData\n{\nstatic const unsigned char data[] = { ${bytes} 0 };\nconst char* hullbreach_json = (const char*) data;\n}\n")
add_library(vortaki_data STATIC ${out}/BinaryData.cpp)
target_include_directories(vortaki_data PUBLIC ${out})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kit})
