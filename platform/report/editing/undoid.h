#pragma once

// The merge ids of the designer's undo commands. QUndoStack merges a command into the one
// before it when both have the same id; each id belongs to one command class, which then
// merges only changes of the same item or band. Changes without an id never merge.
namespace report {

enum class UndoId : int {
    // ChangeItemCommand: one id per property box of an item, so that typing or spinning
    // in one box is one step.
    ItemGeometry = 1,
    ItemText,
    ItemFont,
    ItemStyle,
    ItemColor,
    ItemAlignment,
    ItemTextFlags,
    ItemFrame,
    ItemLine,
    ItemPicture,
    // ChangeBandCommand.
    BandHeight,
    BandSource,
    BandCondition,
    BandColumns,
    BandNewPage,
    BandSort,
    BandKeepTogether,
    BandFirstLabel,
};

} // namespace report
