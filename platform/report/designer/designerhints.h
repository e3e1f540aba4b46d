#pragma once

#include <QString>

namespace report {

// The fields the designer's hints take as examples. The platform knows no table of its own:
// the program hands in references to its fields; a hint whose example is empty shows none.
struct DesignerHints
{
    QString textField{};      // printed as it is: "Tabella.Nome"
    QString conditionField{}; // a yes/no field that chooses what prints
    QString groupField{};     // a field a list is grouped by
    QString sortFields{};     // an order of print by field names: "Campo, Campo"
    QString optionalField{};  // a field often left empty
    QString upperCaseField{}; // a text that reads well in capitals
    QString presenceField{};  // a field that only some have, and who that is: "chi ha il fax"
    QString presenceMeaning{};
};

} // namespace report
