// memory: AllocVec/FreeVec with a level-9 trace in the global log, the
// one owning pointer of AllocVec blocks, the library's size limit with the
// checked-size helpers every pixel allocation goes through, and the doubly
// linked lists with head and tail sentinels.
#pragma once

#include <memory>
#include <string>

#include "kxtypes.h"

void* AllocVec(size_t size, uint32_t flags);
void* ReAllocVec(void* block, size_t size, uint32_t flags);
void FreeVec(void* block);
void* AllocVecNamed(size_t size, uint32_t flags, size_t extra, const char* tag);
void* ReAllocVecNamed(void* block, size_t size, uint32_t flags, size_t extra, const char* tag);
void FreeVecNamed(void* block, const char* tag);
// Gives the whole memory pages inside bytes [from, to) of a block back to
// the system; the block keeps its size and those bytes read as zero from
// then on. For a work picture read once band by band into another, so that
// the two are never both held whole.
void ReleaseVecPart(void* block, size_t from, size_t to);
void CopyMem(const void* source, void* destination, size_t length);
void CopyMemQuick(const void* source, void* destination, size_t length);
// A text of our own (AllocVec): the first length bytes of text and a zero,
// or a whole text with its zero; null when memory runs out (or for a null
// text).
char* AllocTextCopy(const char* text, size_t length);
char* AllocTextCopy(const char* text);

// The owning pointer of an AllocVec block, freed with FreeVec when it goes:
// KXVecPtr<uint16_t> for a block of words, KXVecBlock for one of bytes.
struct KXVecFree {
    void operator()(void* block) const { FreeVec(block); }
};
template <class T>
using KXVecPtr = std::unique_ptr<T, KXVecFree>;
using KXVecBlock = KXVecPtr<uint8_t>;

// ---- the library's size limit ----
// No buffer a reader or operator makes may be larger than the library's
// size limit: 2 GiB by default, set at start-up by the environment
// variable KAXON5_MAX_BUFFER (bytes, or a number with K, M or G, binary
// units) or else by the program's own setting, to any value from 1 MiB up
// to 4 GiB (held as the largest BufferSize), lower or higher than the
// default. Of the variable, a value below 1 MiB counts as 1 MiB and one
// above 4 GiB as 4 GiB; text that is no byte count, and 0, set nothing
// (KXSUP_SizeLimitNote says so). Two different refusals follow
// from it, and the checked-size helpers keep them apart:
//  - a byte count that does not fit the 32-bit BufferSize of a graphics
//    buffer can never be held by any record: the file or request asks for
//    something the library cannot represent (15, KXERR_FILEREQUIREMENTS);
//  - a count that fits but exceeds the limit could be held with more
//    memory: it is refused as memory that is not there (3, KXERR_NOMEMORY),
//    before anything is allocated.
#define KAXON5_MAX_BUFFER_ENV "KAXON5_MAX_BUFFER"
constexpr uint32_t KXSUP_DEFAULT_SIZE_LIMIT = 0x80000000u;  // 2 GiB

// Sets the limit as it stands (tests and fuzzing lower it); 0 counts as 1.
void KXSUP_SetSizeLimit(uint32_t limit);
// Raises the limit to bytes when that is higher (sizes beyond 32 bits count
// as the largest BufferSize); a lower value leaves it as it is.
void KXSUP_RaiseSizeLimit(uint64_t bytes);
uint32_t KXSUP_GetSizeLimit();
// Back to the default, or to the environment variable's limit when it
// sets one (empty or blank counts as unset).
void KXSUP_ResetSizeLimit();
// The program's own setting: sets the limit to bytes (1 MiB up; beyond 32
// bits the largest BufferSize; smaller values are ignored) unless the
// environment variable sets one, which wins, so that a service can hold a
// program to a lower limit. False when the variable's limit wins.
bool KXSUP_SetSizeLimitSetting(uint64_t bytes);
// What the library made of KAXON5_MAX_BUFFER, as one line for a program
// to show (the library prints nothing): empty when the variable is unset
// or its value was used as written; else the variable, its value, what
// was wrong with it and the limit in force ("KAXON5_MAX_BUFFER=512K is
// below 1 MiB: the size limit is 1 MiB.").
std::string KXSUP_SizeLimitNote();
// The largest byte count the size limit refused (KXSUP_CheckSize's 3)
// since the last call, 0 for none; the record is emptied. It tells a
// program that reports "Not enough memory." that the limit refused, not
// the machine.
uint64_t KXSUP_TakeLimitRefusal();
// The sentence a program puts after "Not enough memory." when the limit
// refused a buffer since the last take: the limit, the buffer, and what
// sets the limit, KAXON5_MAX_BUFFER when the variable does, else
// MAX_BUFFER_MB, set in where ("The size limit of 1 MiB refused a buffer
// of 1080000 bytes; MAX_BUFFER_MB sets it (1 to 4096 MiB), in ...").
// Empty when the limit refused nothing; takes the record either way.
std::string KXSUP_LimitRefusalNote(const std::string& where);
// A byte count as a note shows it: "2 GiB", "640 MiB", "1000 bytes"; the
// largest BufferSize shows as "4 GiB".
std::string KXSUP_SizeText(uint64_t bytes);
// Reads "2147483648", "3G", "3072M", "512k" (blanks around, no sign):
// true and *bytes set for a well-formed text with a value above 0 (one
// beyond 1 TiB reads as 1 TiB).
bool KXSUP_ParseByteCount(const char* text, uint64_t* bytes);

// Checked size: the product of the factors, formed without overflow.
// 0 and *out set when it fits the 32-bit BufferSize and the size limit;
// otherwise *out is 0 and the code is 15 (beyond 32 bits) or 3 (beyond the
// limit). Every byte count formed from file or key values goes through
// here before anything is allocated.
uint32_t KXSUP_CheckSize(uint32_t* out, uint64_t a, uint64_t b = 1, uint64_t c = 1, uint64_t d = 1);
// The same as a test: true when KXSUP_CheckSize gives 0.
bool KXSUP_CheckedSize(uint32_t* out, uint64_t a, uint64_t b = 1, uint64_t c = 1, uint64_t d = 1);

// ---- lists ----
void NewList(List* list);
void AddHead(List* list, Node* node);
void AddTail(List* list, Node* node);
Node* Remove(Node* node);
void InsertNode(List* list, Node* node, Node* predecessor);
Node* RemHead(List* list);
Node* RemTail(List* list);
Node* GetHead(List* list);
Node* GetTail(List* list);
Node* GetSucc(Node* node);
Node* GetPred(Node* node);
int IsListEmpty(const List* list);
uint32_t CountNodes(const List* list);
void SwapNodes(Node* a, Node* b);
