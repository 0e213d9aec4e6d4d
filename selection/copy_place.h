// Where a photo is copied when its name carries the subfolders it came from ("2024/card1/a.jpg",
// from tarnovel-batch --recursive): the same subfolders under the output folder. A plain name is
// copied into the output folder itself, as always.
#pragma once

#include <QString>

struct CopyPlace
{
    QString folder;    // the folder the copy goes into: the output folder, or a subfolder of it
    QString file_name; // the copy's name within it
    QString error;     // why the name cannot be placed under the output folder (a message)
};

// Splits `name` into its subfolders and file name. A name that would lead outside the output
// folder (an absolute name, "..", ".", an empty part) is refused; nothing is created.
CopyPlace copy_place(const QString& output, const QString& name);

// Creates the subfolders of `place` under `output` one level after the other. Each level that
// exists must be a folder itself, not a symbolic link (which could lead outside the output
// folder); false, with `place.error` set, when one is not or cannot be made.
bool make_copy_folder(const QString& output, const QString& name, CopyPlace& place);
