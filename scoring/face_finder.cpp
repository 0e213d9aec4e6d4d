// Which detector the program uses.
#include "scoring/face_finder.h"

#include "scoring/opencv_face_finder.h"

namespace scoring {

LoadedFaceFinder load_face_finder(const QString& cascade_path)
{
    return OpenCvFaceFinder::load(cascade_path);
}

} // namespace scoring
