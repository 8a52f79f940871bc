// Text functions of the dialect. Texts are byte strings; positions count from 0; only the ASCII
// letters have a case.
#pragma once

#include <cstdint>

#include "runtime/arrays.h"
#include "runtime/string.h"

String LowerCase(const String& s);
String UpperCase(const String& s);
String CharFromCode(double code);
double CodeOfChar(const String& s);
uint8_t StringCharAt(const String& s, int32_t index);
String& StringSetCharAt(String& s, int32_t index, uint8_t byte);
// Works on plain zero-terminated texts and returns a pointer into text, not an offset.
const char* FindFirstOf(const char* text, const char* set);
const char* FindFirstNotOf(const char* text, const char* set);
String& StringTruncate(String& s, int32_t position);
String& TrimControlChars(String& s);
// Gives two hex digits per byte; a count of 0 or less gives an empty String.
String HexText(const void* bytes, int32_t count);
double FindSubstring(const String& text, const String& search);
double FindSubstring(const String& text, const char* search);
double FindSubstring(const char* text, const String& search);
double FindSubstring(const char* text, const char* search);
// A start or count out of range gives an empty String rather than an error.
String Substring(const String& s, double start, double count);
// Fills target with the fields and returns their count.
double SplitToArray(const String& text, StringArray& target, const String& delimiters);
// Rewrites s in place and also returns a copy of the result.
String ReplaceAll(String& s, const String& search, const String& replacement);
