# Builds checked at run time by the compiler's sanitizers, for
# scripts/sanitize.sh: every target of the tree, the program and the tests,
# is built with them, each kind in a build folder of its own.
#   VELMAROD_SANITIZE_ADDRESS  AddressSanitizer (with its leak check) and
#                              UndefinedBehaviorSanitizer
#   VELMAROD_SANITIZE_THREAD   ThreadSanitizer
# The two cannot share a build. What the system libraries (GLib, GStreamer,
# GTK, fontconfig) do that the sanitizers report is listed in
# scripts/sanitizers/, which the script hands to them; the program's own
# findings are mended, never listed there.
option(VELMAROD_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELMAROD_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)

if(VELMAROD_SANITIZE_ADDRESS AND VELMAROD_SANITIZE_THREAD)
  message(FATAL_ERROR "VELMAROD_SANITIZE_ADDRESS and VELMAROD_SANITIZE_THREAD need builds of their own")
endif()

# How many times its usual limit each test may take, and each wait of a test
# for the program it started: the sanitizers slow the code they check
# several times over.
set(VELMAROD_TEST_TIMEOUT_SCALE 1)

if(VELMAROD_SANITIZE_ADDRESS OR VELMAROD_SANITIZE_THREAD)
  # A report needs line tables only; compressed, so that the build's many
  # test programs fit on the disk beside the ordinary build.
  add_compile_options(-g1 -gz)
  add_link_options(-gz)
endif()

if(VELMAROD_SANITIZE_ADDRESS)
  # Undefined behaviour stops the program like a memory error does, so that
  # no finding goes by as a line in a log.
  set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${flags})
  add_link_options(${flags})
  set(VELMAROD_TEST_TIMEOUT_SCALE 4)
endif()

if(VELMAROD_SANITIZE_THREAD)
  set(flags -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${flags})
  add_link_options(${flags})
  set(VELMAROD_TEST_TIMEOUT_SCALE 10)
endif()
