#pragma once

#include "bulk_action_worker.h"

class QWidget;

// The result box of a bulk run, sized for any number of lines: the counts and the first lines
// in the box, every line in its details, and "Сохранить…" to write them all to a UTF-8 text
// file. Returns once the operator has closed it.
void show_bulk_result_box(QWidget* parent, const QString& title, const BulkActionResult& result);
