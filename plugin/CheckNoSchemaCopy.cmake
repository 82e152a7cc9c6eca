# Fails the build when a bundle defines generated schema code itself instead of using the shared
# schema library: two such bundles in one host process would register the schemas twice and abort it.
#   cmake -DNM=<nm> -DBUNDLE_LIBRARY=<bundle .so> -P CheckNoSchemaCopy.cmake
execute_process(
  COMMAND ${NM} --defined-only ${BUNDLE_LIBRARY}
  COMMAND grep -c "descriptor_table_"
  OUTPUT_VARIABLE copies
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULTS_VARIABLE results)
list(GET results 0 nmResult)
if(NOT nmResult EQUAL 0)
  message(FATAL_ERROR "nm could not read ${BUNDLE_LIBRARY}")
endif()
if(copies GREATER 0)
  message(FATAL_ERROR "${BUNDLE_LIBRARY} carries its own copy of the generated schema code (${copies} descriptor "
                      "tables); link libvandrel_schemas.so before the kelvora_proto archive")
endif()
