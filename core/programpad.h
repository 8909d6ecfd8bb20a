// programpad: what the library reads of the program's own pad,
// "Kaxon5.controlpad", for the desktop program and kxop alike: where the
// user's settings live, the pad itself, and its size-limit key
// MAX_BUFFER_MB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controlpad.h"

// The folder of the user's own files: $XDG_CONFIG_HOME/Kaxon5, or
// ~/.config/Kaxon5 when that is unset or empty; no "/" at the end. Its
// ENV/Kaxon5-Library/ holds the user's pads (KXClass::SetPaths).
std::string KX_UserHomeDir();

// The program's pad: the user's copy in envdir merged over the one in
// envarcdir (shipped beside the program) key by key, as every pad
// (KXSUP_LoadPadFile); both end in "/". *path gets the file that
// MAX_BUFFER_MB comes from, for the note about it (else the user's file
// when it loaded, else the shipped one; empty for none) when given; null
// without a pad.
// *notes, when given, gets what the pad holds that its schema
// (Kaxon5.cpinfo) does not take as written (KXKeySchema::PadNotes), each
// after its file; MAX_BUFFER_MB, read by its own rule below, is left to it.
KX_ControlPad* KXSUP_LoadProgramPad(const char* envdir, const char* envarcdir, std::string* path = nullptr,
                                   std::vector<std::string>* notes = nullptr);

// MAX_BUFFER_MB of the program's pad, the size limit in MiB: a whole
// number (blanks and a "+" aside; "64M" and "1.5" are none), read more
// strictly than other number keys since a mistake there refuses pictures
// or lets huge ones through. One above 4096 counts as 4096; text, 0 or a
// negative number leave *mb as it is. Either case sets *note, naming the
// key and its value ("MAX_BUFFER_MB=9000 is above 4096 (4 GiB)"); it is
// emptied otherwise. value null or empty: no key.
void KXSUP_ReadMaxBufferMB(const char* value, int32_t* mb, std::string* note);

// Sets the size limit from the program's setting of mb MiB (a limit
// KAXON5_MAX_BUFFER sets wins) and gives the lines a program shows about
// it: what the library made of the variable (KXSUP_SizeLimitNote), and
// pad + ": " + note with the limit in force when the key was not used as
// written. Empty when there is nothing to say.
std::vector<std::string> KXSUP_ApplyMaxBufferMB(int32_t mb, const std::string& pad, const std::string& note);
