#pragma once

#include <QByteArray>
#include <QIODevice>

#include <vector>

// Joins PDF files written by Qt's PDF engine, each holding a share of one report's pages, into
// one file with every page in the report's order: the PDF export writes its pages on several
// threads. Not part of the report's interface.
namespace report {

// Writes to `out` the pages of `parts` in the report's order, where part j holds the pages
// j, j + n, j + 2n... of n parts, in that order. The first part's document information and
// header are the file's. Throws core::Error (Damaged) for a part it cannot read, and (Io)
// when `out` refuses a write.
void mergePdfParts(const std::vector<QByteArray> &parts, QIODevice &out);

} // namespace report
