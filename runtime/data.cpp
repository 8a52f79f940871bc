/*
 * READ takes items from the block that RESTORE last selected. RestoreData rewinds that block to
 * item 0 and makes it current, and each read converts one item, then advances the shared index. A
 * read with no block selected, or past the last item, raises error 20 and does not return.
 */
#include "runtime/data.h"

#include <cstdlib>

#include "runtime/errors.h"
#include "runtime/number_text.h"

DataBlock* CurrentDataBlock = nullptr;

namespace {

// The next item of the selected list; error 20 when there is none.
const DataItem& NextItem() {
    DataBlock* block = CurrentDataBlock;
    if (block == nullptr || block->index < 0 || block->index >= block->count) RaiseRuntimeError(20);
    return block->items[block->index];
}

}  // namespace

DataBlock& RestoreData(DataBlock& block) {
    block.index = 0;
    CurrentDataBlock = &block;
    return block;
}

void ReadDataNumber(double& out) {
    const DataItem& item = NextItem();
    // A text item read as a number goes through strtod, so text that is not a number reads as 0.
    out = item.text != nullptr ? std::strtod(item.text, nullptr) : item.value;
    ++CurrentDataBlock->index;
}

void ReadDataString(String& out) {
    const DataItem& item = NextItem();
    if (item.text != nullptr)
        StringAssign(out, item.text);
    else
        StringAssignNumber(out, item.value);
    ++CurrentDataBlock->index;
}
