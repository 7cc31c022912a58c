# Run after each link of a test program (cmake -P): asks the program for its
# tests and writes its ctest entries to AUSGABE.
#
# Each sanitizer process costs about a second of processor time to start and
# to check for leaks at its end, more than most logic tests take. So the tests
# of one suite run in one process, as one entry named "<folder>:<Suite>.*"
# (the folder keeps the name unique across programs; gtest names a failing
# test in the output). Suites named in EINZELN keep one entry per test: their
# tests start programs, X servers or child processes, run for seconds, or skip
# on purpose, and there the parallel scheduling, the per-test timeout and
# ctest's skipped state pay more than the start-up saved. A suite of one test
# keeps its test's own name. Disabled tests keep an entry each, shown as
# disabled and not run.
#
# Inputs: PROGRAMM, AUSGABE, ORDNER (working directory of the tests), NAME
# (folder), EINZELN (suites, comma-separated), LABEL, ALLEIN (RUN_SERIAL), FRIST (TIMEOUT or
# empty), KOSTEN (entry=seconds, comma-separated: ctest's COST), KOSTEN_SONST (COST
# of the entries KOSTEN does not name, or empty), BETRIEBSMITTEL (RESOURCE_GROUPS
# of every entry, or empty), MITTEL (entry=RESOURCE_GROUPS, comma-separated:
# single entries), UMGEBUNG, UMGEBUNG_AENDERN, LISTENFRIST (seconds).
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" EINZELN "${EINZELN}")

# Splits a comma-separated list of name=value pairs, each value matching MUSTER.
function(vx_paare eingabe muster was namen_aus werte_aus)
  string(REPLACE "," ";" eingabe "${eingabe}")
  set(namen "")
  set(werte "")
  foreach(paar IN LISTS eingabe)
    if(NOT paar MATCHES "^(.+)=(${muster})$")
      message(FATAL_ERROR "entry \"${paar}\" is not name=${was}")
    endif()
    list(APPEND namen "${CMAKE_MATCH_1}")
    list(APPEND werte "${CMAKE_MATCH_2}")
  endforeach()
  set(${namen_aus} "${namen}" PARENT_SCOPE)
  set(${werte_aus} "${werte}" PARENT_SCOPE)
endfunction()

# A fresh build folder has no timing data from an earlier run, so ctest
# would start the tests in the order they are listed; an entry with a COST
# starts before those without, and a minutes-long test never starts last
# beside an idle processor.
vx_paare("${KOSTEN}" "[0-9]+" seconds kosten_namen kosten_werte)
set(kosten_vergeben "")
# Single entries that take a slot of a resource as well.
vx_paare("${MITTEL}" "[a-z]+:[0-9]+" resource:slots mittel_namen mittel_werte)
set(mittel_vergeben "")

execute_process(COMMAND "${PROGRAMM}" --gtest_list_tests
  WORKING_DIRECTORY "${ORDNER}" TIMEOUT ${LISTENFRIST}
  OUTPUT_VARIABLE liste ERROR_VARIABLE fehler RESULT_VARIABLE ergebnis)
if(NOT ergebnis EQUAL 0)
  file(REMOVE "${AUSGABE}")
  message(FATAL_ERROR "${PROGRAMM} --gtest_list_tests failed (${ergebnis}):\n${liste}\n${fehler}")
endif()

# A parameter's printed value follows "  #" and may hold any character; only
# the names in front of it are kept, and no character of them is special to
# CMake lists.
string(REPLACE ";" "," liste "${liste}")
string(REPLACE "[" "(" liste "${liste}")
string(REPLACE "]" ")" liste "${liste}")
string(REPLACE "\n" ";" zeilen "${liste}")

set(eigenschaften LABELS ${LABEL} RUN_SERIAL ${ALLEIN} WORKING_DIRECTORY "${ORDNER}"
    ENVIRONMENT "${UMGEBUNG}" ENVIRONMENT_MODIFICATION "${UMGEBUNG_AENDERN}")
if(FRIST)
  list(APPEND eigenschaften TIMEOUT ${FRIST})
endif()
if(BETRIEBSMITTEL)
  list(APPEND eigenschaften RESOURCE_GROUPS ${BETRIEBSMITTEL})
endif()
set(text "")

function(vx_eigenschaften_text aus)
  set(t "")
  foreach(e IN LISTS eigenschaften)
    string(APPEND t " [==[${e}]==]")
  endforeach()
  set(${aus} "${t}" PARENT_SCOPE)
endfunction()
vx_eigenschaften_text(eigenschaften_text)

# " COST n" for an entry with a cost, else nothing.
function(vx_kosten_text name aus)
  set(t "")
  list(FIND kosten_namen "${name}" i)
  if(i GREATER_EQUAL 0)
    list(GET kosten_werte ${i} wert)
    set(t " COST ${wert}")
    set(kosten_vergeben ${kosten_vergeben} "${name}" PARENT_SCOPE)
  elseif(KOSTEN_SONST)
    set(t " COST ${KOSTEN_SONST}")
  endif()
  list(FIND mittel_namen "${name}" i)
  if(i GREATER_EQUAL 0)
    list(GET mittel_werte ${i} wert)
    string(APPEND t " RESOURCE_GROUPS ${wert}")
    set(mittel_vergeben ${mittel_vergeben} "${name}" PARENT_SCOPE)
  endif()
  set(${aus} "${t}" PARENT_SCOPE)
endfunction()

# Appends the entries of the suite gathered so far.
macro(vx_suite_schreiben)
  if(suite)
    list(LENGTH tests anzahl)
    string(REGEX REPLACE "^.*/" "" suite_kern "${suite}")
    set(einzeln FALSE)
    if(anzahl LESS 2 OR suite MATCHES "^DISABLED_" OR suite_kern MATCHES "^DISABLED_"
       OR suite IN_LIST EINZELN OR suite_kern IN_LIST EINZELN)
      set(einzeln TRUE)
    endif()
    set(laufende "")
    foreach(t IN LISTS tests)
      set(name "${suite}.${t}")
      if(t MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_" OR suite_kern MATCHES "^DISABLED_")
        string(REPLACE "DISABLED_" "" anzeige "${name}")
        string(APPEND text "add_test([==[${anzeige}]==] [==[${PROGRAMM}]==] [==[--gtest_filter=${name}]==] --gtest_also_run_disabled_tests)\n"
               "set_tests_properties([==[${anzeige}]==] PROPERTIES DISABLED TRUE)\n")
      elseif(einzeln)
        vx_kosten_text("${name}" kosten)
        string(APPEND text "add_test([==[${name}]==] [==[${PROGRAMM}]==] [==[--gtest_filter=${name}]==])\n"
               "set_tests_properties([==[${name}]==] PROPERTIES${eigenschaften_text}${kosten}"
               " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
      else()
        list(APPEND laufende "${t}")
      endif()
    endforeach()
    if(laufende)
      # No skip pattern here: one skipped test must never hide another's failure.
      set(name "${NAME}:${suite}.*")
      vx_kosten_text("${name}" kosten)
      string(APPEND text "add_test([==[${name}]==] [==[${PROGRAMM}]==] [==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES${eigenschaften_text}${kosten})\n")
    endif()
  endif()
endmacro()

set(suite "")
set(tests "")
foreach(zeile IN LISTS zeilen)
  string(REGEX REPLACE "  #.*$" "" zeile "${zeile}")
  if(zeile MATCHES "^([^ ]+)\\.$")
    set(naechste "${CMAKE_MATCH_1}")
    vx_suite_schreiben()
    set(suite "${naechste}")
    set(tests "")
  elseif(suite AND zeile MATCHES "^  ([^ ]+)$")
    list(APPEND tests "${CMAKE_MATCH_1}")
  endif()
endforeach()
vx_suite_schreiben()

if(text STREQUAL "")
  message(FATAL_ERROR "${PROGRAMM} lists no tests")
endif()
# A renamed test would silently lose its place at the front or its slot.
foreach(k IN LISTS kosten_namen mittel_namen)
  if(NOT k IN_LIST kosten_vergeben AND NOT k IN_LIST mittel_vergeben)
    file(REMOVE "${AUSGABE}")
    message(FATAL_ERROR "tests/CMakeLists.txt gives a cost or a resource to \"${k}\", which is no ctest entry of ${PROGRAMM}")
  endif()
endforeach()
file(WRITE "${AUSGABE}" "${text}")
