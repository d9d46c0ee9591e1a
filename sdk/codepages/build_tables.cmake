# Makes the converter tables: one .ucm per line of the code-page list (GENERATOR
# LIST WORK), then makeconv compiles them into DATA/<U_ICUDATA_NAME>/, the directory
# ICU searches below ICU_DATA. Run by the build with cmake -P.
execute_process(COMMAND ${GENERATOR} --data-name
  OUTPUT_VARIABLE data_name OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR data_name STREQUAL "")
  message(FATAL_ERROR "codepages: cannot learn ICU's data name (${rc})")
endif()

file(STRINGS ${LIST} lines REGEX "^[a-z]")
set(ucms)
foreach(line IN LISTS lines)
  separate_arguments(fields UNIX_COMMAND "${line}")
  list(GET fields 0 table)
  list(GET fields 1 source)
  execute_process(COMMAND ${GENERATOR} ${table} ${source} ${WORK}/${table}.ucm RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "codepages: ${table} from ${source} failed")
  endif()
  list(APPEND ucms ${WORK}/${table}.ucm)
endforeach()

file(REMOVE_RECURSE ${DATA})
file(MAKE_DIRECTORY ${DATA}/${data_name})
execute_process(COMMAND ${MAKECONV} -d ${DATA}/${data_name} ${ucms} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "codepages: makeconv failed (${rc})")
endif()
file(TOUCH ${DATA}/tables.stamp)
