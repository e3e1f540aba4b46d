#pragma once

#include "platform/report/reportmodel.h"

#include <QByteArray>
#include <QString>

// The layout file (*.frf): our own XML, versioned. The reader treats every file as untrusted:
// whatever it is given, it returns a document within the limits below or throws core::Error
// (code Damaged) with an Italian text naming the cause.
namespace report {

// 2: bands keep together or continue on the next page, master bands carry their sort.
inline constexpr int kFormatVersion = 2;

namespace limits {
inline constexpr qsizetype kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr int kMaxBands = 200;
inline constexpr int kMaxItemsPerBand = 2000;
inline constexpr int kMaxItems = 20000;
inline constexpr qsizetype kMaxTextChars = 64 * 1024;
inline constexpr qsizetype kMaxExpressionChars = 4000;
inline constexpr qsizetype kMaxImageBytes = 8 * 1024 * 1024;
inline constexpr int kMaxImageSide = 10000; // pixels
inline constexpr double kMaxLength = 2000;  // millimetres
inline constexpr int kMaxColumns = 20;
inline constexpr int kMaxFirstLabel = 1000;
inline constexpr int kMaxSortKeys = 10;
inline constexpr double kMinPaper = 10; // millimetres a side of a custom paper
inline constexpr double kMaxPaper = 1000;
inline constexpr qsizetype kMaxFieldNameChars = 64;
} // namespace limits

ReportDocument readReport(const QByteArray &data);
QByteArray writeReport(const ReportDocument &document);

// Loading fails with NotFound when the file does not exist, Io when it cannot be read and
// Damaged when its content is not a layout. Saving replaces the file atomically.
ReportDocument loadReportFile(const QString &path);
void saveReportFile(const ReportDocument &document, const QString &path);

} // namespace report
