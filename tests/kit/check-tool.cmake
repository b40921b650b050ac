# Runs `vortaki check` as a kit author would and compares its whole output.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/Broken")
file(WRITE "${WORK}/Broken/kit.json" [=[{"vortaki": 1, "name": "Broken", "pads": [{"note": 36, "layers": [{"source": {"type": "sample", "files": [{"file": "gone.wav"}]}}]}]}]=])
file(WRITE "${WORK}/credited.json" [=[{"vortaki": 1, "name": "Credited", "author": "A. Maker", "license": "CC-BY-4.0", "url": "https://example.org/kits", "pads": [{"layers": [{"source": {"type": "sine"}}]}]}]=])
file(WRITE "${WORK}/bad.json" [=[{"pads": [{"layers": [{"source": {"type": "saw"}, "level": 25}]}, {"note": 36.0, "layers": [{"source": {"type": "sine"}}]}]}]=])

function(expect_run expected_code expected_out)
    execute_process(COMMAND ${VORTAKI} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL expected_code)
        message(FATAL_ERROR "vortaki ${ARGN}: exit ${code}, expected ${expected_code}\n${out}${err}")
    endif()
    if(NOT "${expected_out}" STREQUAL "*" AND NOT out STREQUAL expected_out)
        message(FATAL_ERROR "vortaki ${ARGN} printed:\n${out}\nexpected:\n${expected_out}")
    endif()
endfunction()

expect_run(0 "builtin: ok, \"Hull Breach\", 8 pads, 0 samples\n" check builtin)
expect_run(1 "${WORK}/bad.json: 4 problems
vortaki: expected 1 (the kit format version)
pads[0].layers[0].level: 25.000000 is outside 0.000000 to 4.000000
pads[1].note: expected a whole number
pads[1].note: note 36 is also pads[0]'s
" check "${WORK}/bad.json")
expect_run(1 "${WORK}/Broken: 1 problem\ngone.wav: cannot open (at pads[0].layers[0].source.files[0])\nbuiltin: ok, \"Hull Breach\", 8 pads, 0 samples\n"
    check "${WORK}/Broken" builtin)
expect_run(1 "{\"path\":\"${WORK}/Broken\",\"ok\":false,\"name\":\"Broken\",\"pads\":1,\"samples\":1,\"errors\":[\"gone.wav: cannot open (at pads[0].layers[0].source.files[0])\"]}
{\"path\":\"builtin\",\"ok\":true,\"name\":\"Hull Breach\",\"pads\":8,\"samples\":0,\"errors\":[]}
" check --json "${WORK}/Broken" builtin)
expect_run(0 "${WORK}/credited.json: ok, \"Credited\", 1 pad, 0 samples
  by \"A. Maker\", license \"CC-BY-4.0\", url \"https://example.org/kits\"
" check "${WORK}/credited.json")
expect_run(0 "{\"path\":\"${WORK}/credited.json\",\"ok\":true,\"name\":\"Credited\",\"pads\":1,\"samples\":0,\"author\":\"A. Maker\",\"license\":\"CC-BY-4.0\",\"url\":\"https://example.org/kits\",\"errors\":[]}
" check --json "${WORK}/credited.json")
# Every problem in one run: the text's and the named files', each file at every place kit.json names it.
file(MAKE_DIRECTORY "${WORK}/Both/samples")
file(WRITE "${WORK}/Both/samples/noise.wav" "not audio")
file(WRITE "${WORK}/Both/kit.json" [=[{"vortaki": 1, "pads": [{"note": 36.0, "layers": [{"source": {"type": "sample", "files": [{"file": "samples/gone.wav"}, {"file": "samples/noise.wav"}]}}]}, {"note": 38, "layers": [{"source": {"type": "sample", "files": [{"file": "samples/gone.wav"}]}}]}]}]=])
expect_run(1 "${WORK}/Both: 3 problems
pads[0].note: expected a whole number
samples/gone.wav: cannot open (at pads[0].layers[0].source.files[0], pads[1].layers[0].source.files[0])
samples/noise.wav: not a WAV file (at pads[0].layers[0].source.files[1])
" check "${WORK}/Both")
expect_run(0 "*" check --help)
expect_run(0 "*" --help)
expect_run(2 "" check)
expect_run(2 "" check --bogus builtin)
expect_run(2 "" frobnicate)
