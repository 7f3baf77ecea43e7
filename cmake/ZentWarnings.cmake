# One place for the compile options every target of ours shares.
#
# The camera's arithmetic is single precision in the order the rules write it; a fused
# multiply-add changes the last bit of a turn, so contraction is off and no -march is set.
add_library(zent_options INTERFACE)
add_library(zent::options ALIAS zent_options)
target_compile_options(zent_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffp-contract=off>)
# Warnings are errors when CI is set at the first configure; the choice is cached so that a
# later re-configure from a plain shell keeps it.
set(_zent_werror_default OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(_zent_werror_default ON)
endif()
option(ZENT_WERROR "Treat warnings as errors" ${_zent_werror_default})
if(ZENT_WERROR)
  target_compile_options(zent_options INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
endif()

if(ZENT_SANITIZE)
  add_compile_options(-fsanitize=${ZENT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZENT_SANITIZE})
endif()

# zent_strict(target): our own targets get the shared warnings and floating-point rules.
function(zent_strict target)
  target_link_libraries(${target} PRIVATE zent::options)
endfunction()
