// What a front end may choose about a scoring pass beyond the folder and the network files.
//
// The window takes the defaults, which are the pass as it has always run; the batch tool sets
// them from its command line. A plain value, copied into the worker at construction.
#pragma once

#include "scoring/face_finder.h"

#include <QString>
#include <future>
#include <memory>

namespace scoring {

struct CheckedModels;

struct PassOptions
{
    QString cascade_path = QString::fromLatin1(cascade_file);
    int workers = 0;             // photos scored at once; 0: scoring_threads()
    bool recursive = false;      // walk the image folder's subfolders too
    bool camera_formats = false; // RAW, HEIC, TIFF and WebP beside JPEG, PNG and BMP
    bool raw_full = false;       // a RAW's full demosaic instead of its embedded preview
    bool thumbnails = false;     // each scored photo's thumbnail with its face box (the report)
    // The network and the detector as the batch tool reads them to check them (model_cache.h),
    // taken instead of reading the files again while they are unchanged. Empty in the window.
    std::shared_future<std::shared_ptr<const CheckedModels>> checked_models;
    // The detector of that check, ready before its network: photos started while the network
    // loads search their faces with it meanwhile. Empty in the window.
    std::shared_future<LoadedFaceFinder> checked_faces;
};

} // namespace scoring
