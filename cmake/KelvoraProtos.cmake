# The four schemas, generated at build time with Debian's protoc and grpc_cpp_plugin.
# Only the two worker-host services get gRPC code; interop.proto and state.proto are messages only.
set(KELVORA_PROTO_DIR ${CMAKE_SOURCE_DIR}/proto)
set(KELVORA_PROTO_OUT ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${KELVORA_PROTO_OUT}/proto)

set(KELVORA_PROTO_SOURCES)
foreach(name tamo qo state interop)
  set(outputs ${KELVORA_PROTO_OUT}/proto/${name}.pb.cc ${KELVORA_PROTO_OUT}/proto/${name}.pb.h)
  set(args --cpp_out=${KELVORA_PROTO_OUT}/proto)
  if(name STREQUAL "tamo" OR name STREQUAL "qo")
    list(APPEND outputs ${KELVORA_PROTO_OUT}/proto/${name}.grpc.pb.cc ${KELVORA_PROTO_OUT}/proto/${name}.grpc.pb.h)
    list(APPEND args --grpc_out=${KELVORA_PROTO_OUT}/proto
                     --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND protobuf::protoc -I ${KELVORA_PROTO_DIR} ${args} ${KELVORA_PROTO_DIR}/${name}.proto
    DEPENDS ${KELVORA_PROTO_DIR}/${name}.proto protobuf::protoc gRPC::grpc_cpp_plugin
    COMMENT "Generating code for ${name}.proto"
    VERBATIM)
  list(APPEND KELVORA_PROTO_SOURCES ${outputs})
endforeach()

add_library(kelvora_proto STATIC ${KELVORA_PROTO_SOURCES})
# Includes as "proto/qo.pb.h" etc.
target_include_directories(kelvora_proto PUBLIC ${KELVORA_PROTO_OUT})
target_link_libraries(kelvora_proto PUBLIC protobuf::libprotobuf gRPC::grpc++)
