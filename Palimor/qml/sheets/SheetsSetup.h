#pragma once

namespace palimor {

class AppModel;

// Hands the application's model to the sheets (module Palimor.Sheets). Call it once,
// before the first sheet is created; the model must outlive every sheet.
void setupSheets(AppModel* model);

} // namespace palimor
