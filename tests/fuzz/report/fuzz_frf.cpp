// libFuzzer harness for the report engine's untrusted inputs: the layout file reader and the
// expression compiler and evaluator. Not part of the normal build.
//
// Build and run (from the repository root, with Debian's clang):
//   CC=clang CXX=clang++ cmake -S tests/fuzz/report -B build-fuzz-report -G Ninja
//   ninja -C build-fuzz-report
//   mkdir -p build-fuzz-report/corpus
//   for f in data/stampe/*.frf; do (printf '\0'; cat "$f") > build-fuzz-report/corpus/${f##*/};
//   done printf '\1SE([Anagrafica.Stampa]; FORMATODATA(OGGI, "d MMMM"); 1/0)' >
//   build-fuzz-report/corpus/expr
//   build-fuzz-report/fuzz_frf build-fuzz-report/corpus -max_total_time=300 -max_len=65536 \
//       -timeout=10 -dict=tests/fuzz/report/frf.dict
// A crash, a sanitizer report, a hang (over -timeout seconds) or a broken round trip (the
// trap below) leaves a crash-* file; run the harness on that file to reproduce it.
//
// The first byte chooses the target: even reads the rest as a layout file, odd compiles the
// rest as an expression and evaluates it over one record.

#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/expression.h"
#include "platform/report/frfformat.h"

#include <QDateTime>

#include <cstdint>

using namespace report;

namespace {

struct Data
{
    MemoryDataSource cards{
        QStringLiteral("Anagrafica"),
        {QStringLiteral("Cognome_Nome"), QStringLiteral("Citta"), QStringLiteral("Stampa"),
         QStringLiteral("Prossimo_appuntamento"), QStringLiteral("ID_Anagrafica")},
        {QVariantMap{
            {QStringLiteral("Cognome_Nome"), QStringLiteral("Rossi Mario")},
            {QStringLiteral("Citta"), QStringLiteral("Forlì")},
            {QStringLiteral("Stampa"), true},
            {QStringLiteral("Prossimo_appuntamento"), QDateTime(QDate(2025, 3, 14), QTime(0, 0))},
            {QStringLiteral("ID_Anagrafica"), 42}}}};
    DataSourceRegistry registry;
    Resolver resolver;
    EvalContext context;

    Data()
    {
        registry.add(QStringLiteral("frm_main"), &cards);
        resolver.registry = &registry;
        resolver.missing = {QStringLiteral("frm_main.Vecchia")};
        context.today = QDate(2025, 3, 3);
        context.page = 2;
        context.pageCount = 5;
        context.record = 7;
    }
};

Data &data()
{
    static Data d;
    return d;
}

void compileAll(const ReportDocument &doc)
{
    for (const Band &band : doc.bands) {
        for (const QString *e : {&band.condition, &band.groupExpression}) {
            try {
                (void)Expression::compile(*e, data().resolver).evaluate(data().context);
            } catch (const core::Error &) {
            }
        }
        for (const Item &item : band.items) {
            try {
                (void)TextTemplate::compile(item.text, data().resolver).evaluate(data().context);
            } catch (const core::Error &) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));
    if ((bytes[0] & 1) == 0) {
        ReportDocument doc;
        try {
            doc = readReport(input);
        } catch (const core::Error &) {
            return 0;
        }
        compileAll(doc);
        // Whatever the reader accepts, the writer must write back readably and stably.
        ReportDocument again;
        try {
            again = readReport(writeReport(doc));
        } catch (const core::Error &) {
            __builtin_trap();
        }
        if (readReport(writeReport(again)) != again)
            __builtin_trap();
        return 0;
    }
    try {
        const QString source = QString::fromUtf8(input);
        (void)Expression::compile(source, data().resolver).evaluate(data().context);
        (void)TextTemplate::compile(source, data().resolver).evaluate(data().context);
    } catch (const core::Error &) {
    }
    return 0;
}
