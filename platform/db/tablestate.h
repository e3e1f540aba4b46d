#pragma once

namespace db {

// The state of a table: closed, browsing its rows, editing the current one, or inserting a
// new one.
enum class TableState { Inactive = 0, Browse = 1, Edit = 2, Insert = 3 };

} // namespace db
