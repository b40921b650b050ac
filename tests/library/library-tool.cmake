# vortaki list and load against a library of their own.
file(REMOVE_RECURSE "${WORK}")
set(base "${WORK}/share/Vortaki")
file(MAKE_DIRECTORY "${base}/Kits/Snappy" "${WORK}/outside")
file(WRITE "${base}/Kits/Snappy/kit.json" [=[{"vortaki": 1, "name": "Snappy", "author": "A. Maker", "license": "CC0-1.0", "pads": [{"layers": [{"source": {"type": "sine"}}]}]}]=])
file(WRITE "${WORK}/outside/kit.json" "{}")
set(ENV{VORTAKI_LIBRARY} "${base}/Kits")
set(ENV{VORTAKI_FACTORY} "${WORK}/no-factory")

include(${CMAKE_CURRENT_LIST_DIR}/run-tool.cmake)

run(0 list --json)
if(NOT out MATCHES "\"name\": *\"Snappy\"" OR NOT out MATCHES "\"position\": *2"
   OR NOT out MATCHES "\"author\": *\"A. Maker\", *\"license\": *\"CC0-1.0\"" OR out MATCHES "\"url\"")
    message(FATAL_ERROR "list --json printed:\n${out}")
endif()

# Refused requests write nothing.
run(1 load "${WORK}/outside")
run(1 load "${base}/Kits/Missing")
run(2 load "${base}/Kits/Snappy" --instance "../../escape")
if(EXISTS "${base}/requests")
    message(FATAL_ERROR "a refused load wrote a request")
endif()

# Nobody to load it: the request is written for an instance about to start, and the tool says so.
run(1 load "${base}/Kits/Snappy")
run(0 load "${base}/Kits/Snappy" --no-wait)
file(READ "${base}/requests/all.json" request)
string(JSON load GET "${request}" load)
string(JSON seq GET "${request}" seq)
string(LENGTH "${seq}" digits)
if(NOT load STREQUAL "${base}/Kits/Snappy" OR NOT seq MATCHES "^[0-9]+$" OR digits LESS 18)
    message(FATAL_ERROR "unexpected request: ${request}")
endif()

# The built-in kit, which has no folder, by its own word.
file(REMOVE "${base}/requests/all.json")
run(0 load builtin --no-wait)
file(READ "${base}/requests/all.json" request)
string(JSON load GET "${request}" load)
if(NOT load STREQUAL "builtin" OR NOT out STREQUAL "asked every instance to load builtin\n")
    message(FATAL_ERROR "unexpected request for the built-in kit: ${request}\n${out}")
endif()

# By the name the listing shows, from anywhere.
file(REMOVE "${base}/requests/all.json")
run(0 load Snappy --no-wait)
file(READ "${base}/requests/all.json" request)
string(JSON load GET "${request}" load)
if(NOT load STREQUAL "${base}/Kits/Snappy")
    message(FATAL_ERROR "load by name wrote: ${request}")
endif()

# An id that no running instance has is refused and leaves no request behind.
set(id 0123456789abcdef0123456789abcdef)
run(1 load "${base}/Kits/Snappy" --instance ${id} --no-wait)
if(EXISTS "${base}/requests/${id}.json")
    message(FATAL_ERROR "a request for an instance that is not running was written")
endif()
file(MAKE_DIRECTORY "${base}/instances")
file(WRITE "${base}/instances/${id}.json" "{\"id\": \"${id}\", \"kit\": \"Snappy\", \"request\": 0}")
run(0 load "${base}/Kits/Snappy" --instance ${id} --no-wait)
if(NOT EXISTS "${base}/requests/${id}.json")
    message(FATAL_ERROR "no per-instance request written")
endif()
file(REMOVE "${base}/instances/${id}.json")

file(WRITE "${base}/instances/abc.json" [=[{"id": "abc", "track": "Drums", "kit": "Snappy", "kit_id": "", "host": "Unknown", "request": 0}]=])
run(0 instances)
if(NOT out MATCHES "abc  kit \"Snappy\"  track \"Drums\"  host Unknown  request 0")
    message(FATAL_ERROR "instances printed:\n${out}")
endif()
