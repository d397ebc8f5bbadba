/*
 * Stores the model that every later SheetsBridge::create() wraps.
 */
#include "SheetsSetup.h"

#include "SheetsBridge.h"

namespace palimor {

void setupSheets(AppModel* model)
{
    SheetsBridge::setSharedModel(model);
}

} // namespace palimor
