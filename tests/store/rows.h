// Reading the store back in the store tests: rows rendered with their storage
// class visible, so a number stored as text and an empty text stored as NULL
// both show up in a plain comparison.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/store.h"

// Every row of `sql`, columns joined by "|": integers bare, texts in single
// quotes, NULL as NULL.
inline std::vector<std::string> fncRows(const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(StoreHandle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(StoreHandle);
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      if (column > 0) row += "|";
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: row += text; break;
        case SQLITE_TEXT: row += "'" + std::string(text) + "'"; break;
        case SQLITE_NULL: row += "NULL"; break;
        default: row += "?" + std::string(text); break;
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

// Runs a statement of the test's own on the store; a failure fails the test.
inline void fncExec(const std::string& sql) {
  ASSERT_EQ(sqlite3_exec(StoreHandle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sql << ": " << sqlite3_errmsg(StoreHandle);
}
