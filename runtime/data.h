// DATA lists: constant items of the program, RESTORE to select and rewind a list, READ the next.
#pragma once

#include <cstdint>

#include "runtime/string.h"

struct DataItem {
    double value;      // used when text is null
    const char* text;  // the item's text, or null for a number item
};

struct DataBlock {
    const DataItem* items;
    int32_t count;
    int32_t index;  // the next item to read
};

extern DataBlock* CurrentDataBlock;

DataBlock& RestoreData(DataBlock& block);
void ReadDataNumber(double& out);
void ReadDataString(String& out);
