#pragma once

#include "platform/core/error.h"

#include <QMessageBox>
#include <QString>

#include <exception>

namespace report {

// Runs a slot body, showing what it threw instead of letting it cross the event loop.
template<typename F>
void guarded(QWidget *parent, F &&body)
{
    using namespace Qt::StringLiterals;
    try {
        body();
    } catch (const core::Error &e) {
        QMessageBox::warning(parent, u"Progettazione del tracciato"_s, e.text());
    } catch (const core::Abort &) {
    } catch (const std::exception &e) {
        QMessageBox::warning(parent, u"Progettazione del tracciato"_s,
                             u"   Errore imprevisto: %1   "_s.arg(QString::fromLocal8Bit(e.what())));
    }
}

} // namespace report
