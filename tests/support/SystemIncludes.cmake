# cmake -D COMMANDS=<build>/compile_commands.json -P SystemIncludes.cmake:
# fails when a compile command takes an include folder under /usr with -I.
# Other libraries' headers come as system headers (-isystem), so that a
# newer compiler's warning in them fails no build of ours.
file(READ "${COMMANDS}" commands)
string(REGEX MATCHALL "-I/usr/[^ \"]*" plain "${commands}")
if(plain)
  list(REMOVE_DUPLICATES plain)
  string(REPLACE ";" " " plain "${plain}")
  message(FATAL_ERROR "include folders under /usr given as -I, not as system headers: ${plain}")
endif()
