# The layering: one rule per folder, read by check_includes.cmake (over every #include line of
# the sources and the tests) and by readme_diagram.cmake (the README's Architecture diagram).
#
# layer(NAME USES <rules it may include besides itself> QT none|core|any [OPENCV] [ROLE <text>])
#
# NAME is a top folder ("scoring") or a folder below one ("tools/screenshot", "tests/nn"); a file
# follows the rule of the longest NAME its path starts with, and a file that no rule covers is a
# fault, so a new folder needs a rule before it builds clean. An include "tests/support/x.h"
# names the rule "tests/support", any other include "scoring/x.h" the rule "scoring". ROLE marks
# a rule the diagram shows (the top folders of the product).
cmake_minimum_required(VERSION 3.16)

set(layer_names "")
macro(layer name)
    cmake_parse_arguments(L "OPENCV" "QT;ROLE" "USES" ${ARGN})
    list(APPEND layer_names ${name})
    set(layer_uses_${name} ${L_USES})
    set(layer_qt_${name} ${L_QT})
    set(layer_opencv_${name} ${L_OPENCV})
    set(layer_role_${name} "${L_ROLE}")
endmacro()

# The product, from the top floor down.
layer(app USES window gui platform QT any ROLE "start-up")
layer(window USES gui run selection files platform QT any ROLE "the main window, the preview")
layer(batch USES run scoring selection files platform cli QT core ROLE "tarnovel-batch, the run from the command line")
layer(gui USES QT any ROLE "the window's form")
layer(run USES scoring selection files platform QT core ROLE "one run: the passes' threads")
layer(scoring USES nn haar model_contract files platform QT core OPENCV ROLE "decoding, face, network, Inference")
layer(selection USES files platform QT core ROLE "ranking, copying, message lines")
layer(files USES QT core ROLE "paths, file names, errno texts")
layer(platform USES nn QT core ROLE "memory, process start, settings")
layer(portrait_model USES model_writer model_contract nn QT core ROLE "the shipped portrait model's graph")
layer(measures_model USES model_writer model_contract nn QT none ROLE "the hand-built measures network")
layer(model_writer USES nn QT none ROLE "the model-format file writer")
layer(nn USES QT none ROLE "the model runtime")
layer(haar USES QT none OPENCV ROLE "the face detector")
layer(model_contract USES QT none ROLE "what a scoring network takes and gives")
layer(cli USES QT core ROLE "command-line conventions of the programs")

# Programs over the libraries: anything but the window, except the two that show or measure it.
set(tool_uses gui run scoring selection files platform nn haar model_contract model_writer measures_model portrait_model cli)
layer(tools USES ${tool_uses} QT any OPENCV ROLE "one program each")
layer(tools/screenshot USES tools ${tool_uses} window QT any OPENCV)
layer(tools/window-memory USES tools ${tool_uses} window QT any OPENCV)

# The tests: each folder tests its library and may use what that library may, the support
# library and GoogleTest; the runtime's and the detector's tests build without Qt.
layer(tests/support USES QT none OPENCV)
layer(tests/support/qt USES tests/support QT core)
layer(tests/layering USES QT none)
layer(tests/nn USES nn tests/support QT none)
layer(tests/haar USES haar tests/support QT none OPENCV)
layer(tests/model_writer USES model_writer nn tests/support QT none)
layer(tests/measures_model USES measures_model model_writer nn scoring tests/model_writer tests/support QT core OPENCV)
layer(tests/platform USES platform nn tests/support QT core)
layer(tests/files USES files tests/support QT core)
layer(tests/scoring USES scoring selection files platform nn haar tests/support QT any OPENCV)
layer(tests/selection USES selection scoring files platform tests/support QT any OPENCV)
layer(tests/run USES run scoring selection files platform tests/support tests/window QT any OPENCV)
layer(tests/gui USES gui tests/support QT any)
layer(tests/window USES window gui run scoring selection files platform tests/support QT any OPENCV)
layer(tests/app USES app window gui platform tests/support QT any)
layer(tests/tools USES tools ${tool_uses} tests/support QT any OPENCV)
layer(tests/batch USES batch run scoring selection files platform cli tests/selection tests/support QT any OPENCV)
layer(tests/cli USES cli tests/support QT core)
layer(tests/packaging USES tests/support QT any)
layer(tests/portrait_model USES portrait_model tools model_writer measures_model scoring nn tests/support QT core OPENCV)
