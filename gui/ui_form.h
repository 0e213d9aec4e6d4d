// The main window's widgets and layouts, built on a given widget.
//
// Written by hand in the shape of a form class, so the window can derive from it and reach
// every widget under its object name. Interface thread only.
#pragma once

class QGraphicsView;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTextBrowser;
class QTextEdit;
class QVBoxLayout;
class QWidget;

class Ui_Form
{
public:
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QTextEdit* inputtextEdit = nullptr;
    QPushButton* picButton = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label_3 = nullptr;
    QTextEdit* outputtextEdit = nullptr;
    QPushButton* outButton = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_4 = nullptr;
    QSpinBox* spinBox = nullptr;
    QPushButton* startButton = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QProgressBar* progressBar = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QTextBrowser* textBrowser = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QGraphicsView* graphicsView = nullptr;
    QListWidget* listWidget = nullptr;

    // Creates every widget and layout as children of Form, then sets the texts and connects
    // slots by name.
    void setupUi(QWidget* Form);
    // Sets the window title and the captions, through the translation context "Form".
    void retranslateUi(QWidget* Form);
};
