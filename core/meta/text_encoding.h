// meta/text_encoding: the text of a metadata block as UTF-8. The readers
// and the metadata files take every text they give through it.
#pragma once

#include <cstddef>
#include <string>

// Text from a metadata block as UTF-8: valid UTF-8 is kept, anything else is
// read as Latin-1. Writes at most size-1 bytes and a zero, never cutting a
// character; returns the length written.
size_t KXSUP_MetaTextToUtf8(const char* text, size_t length, char* out, size_t size);
// The same, whole, as a string.
std::string KXSUP_MetaTextUtf8(const char* text, size_t length);
