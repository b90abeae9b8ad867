#pragma once

// What the window's custom controls tell assistive technology (AT-SPI on
// Linux, through Qt's accessibility bridge):
//
//  - the release table (VXTableView) is a table of cells in row order. The
//    caption row's cells are column headers named by their text; a button
//    cell with an action is a push button named by its title and the row's
//    texts ("SELECT 1.2.0, 20/1/2027"), whose press action sends what a
//    click on its title sends (VXTableView::pressButtonAt); every other cell
//    is named by its text. The keyboard's position in the table is always
//    such a button, reported as the focused cell when it moves.
//  - the progress indicator reports its value as a percentage: current value
//    0 to 100, minimum 0, maximum 100.
//  - the borderless top-level window (VXWindow) is a window named by its
//    title.
//  - a status text (VXStatusLabel) is a status bar named by its text; the
//    label reports each change of text as a change of that name, and
//    announces it as a notification inside the status bar
//    (VXStatusAnnouncement), its children.
//
// Qt asks the factory for the interface of each object the first time an
// assistive client (or a test) looks at it.

// Installs the factory once; the custom controls call it when they are made.
void VXInstallAccessibleFactory();
