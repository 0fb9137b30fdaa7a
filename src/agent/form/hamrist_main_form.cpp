#include "agent/form/hamrist_main_form.h"

#include "agent/form/animate_control.h"
#include "agent/form/controls.h"
#include "agent/form/form_placement.h"
#include "agent/form/frame_pacer.h"
#include "agent/form/multi_lang.h"
#include "agent/form/no_task.h"
#include "agent/form/tray_icon.h"
#include "platform/application.h"
#include "platform/vector_state.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <utility>

// The pictures are compiled into a static library; naming the resource
// keeps the linker from dropping them.
static void InitAssetResources()
{
    Q_INIT_RESOURCE(assets);
}

namespace agent {

namespace {

struct LabelDesign {
    QLabel* HamristMainForm::*member;
    const char* name;
    const char* caption;
    QRect place;
};

const LabelDesign kLabels[] = {
    {&HamristMainForm::Label1, "Label1", "Host:", QRect(50, 9, 25, 13)},
    {&HamristMainForm::Label2, "Label2", "File transferred:", QRect(3, 29, 72, 13)},
    {&HamristMainForm::Label3, "Label3", "Progress:", QRect(31, 48, 44, 13)},
};

// Narrows a label's font until its text fits the room: a condensed face
// first, then a smaller size.
void narrowToFit(QLabel* label, int room)
{
    QFont narrow;
    for (int stretch : {QFont::SemiCondensed, QFont::Condensed, QFont::ExtraCondensed}) {
        narrow.setStretch(stretch);
        label->setFont(narrow);
        if (label->sizeHint().width() <= room)
            return;
    }
    for (qreal size = label->font().pointSizeF() - 0.5; size >= 5; size -= 0.5) {
        narrow.setPointSizeF(size);
        label->setFont(narrow);
        if (label->sizeHint().width() <= room)
            return;
    }
}

// A BMP picture, read by Qt's own BMP reader. Left to choose a reader,
// QImageReader first loads every image-format plugin to ask each whether it
// reads BMP (GIF, and JPEG with libjpeg, on Debian): a noticeable part of
// the start for one small picture.
QPixmap ReadBmp(const QString& file)
{
    QImageReader reader(file, "bmp");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

template <typename T>
T* Named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

} // namespace

HamristMainForm::HamristMainForm(platform::Application& app, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      app_(app)
{
    InitAssetResources();
    setObjectName(QStringLiteral("HamristMain"));

    // The design font, with its nearest relatives where it is not installed.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("DejaVu Sans")});
    QFont designFont(QStringLiteral("MS Sans Serif"));
    designFont.setPointSize(8);
    designFont.setStyleHint(QFont::SansSerif);
    setFont(designFont);

    setWindowTitle(QStringLiteral("FTP Transfer agent..."));
    setFixedSize(336, 87);
    move(208, 196);

    buildControls();
    buildComponents();
    pacer_ = new FramePacer(this);
    pacer_->setBeforePaint([this] { applyWaitingTexts(); });

    // Minimising the application is minimising its window.
    app_.setMinimizeAction([this] { setWindowState(windowState() | Qt::WindowMinimized); });

    // The table's design language, applied once the window is built.
    MultiLang1->setActiveLanguage(0);
}

HamristMainForm::~HamristMainForm()
{
    app_.setMinimizeAction(nullptr);
    // A window destroyed without a save at its close request saves now.
    // Nobody is left to report a failure to.
    if (!FormPlacement1->saved()) {
        try {
            FormPlacement1->save(true);
        } catch (...) {
        }
    }
    delete MultiLang1;
    delete FormPlacement1;
}

void HamristMainForm::buildControls()
{
    LMDFill1 = Named(new LMDFill(this), "LMDFill1");
    LMDFill1->setGeometry(0, 0, 336, 68);
    LMDFill1->setBitmap(ReadBmp(QStringLiteral(":/assets/background.bmp")));

    for (const LabelDesign& d : kLabels) {
        auto* label = Named(new QLabel(QString::fromLatin1(d.caption), LMDFill1), d.name);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->setGeometry(d.place);
        this->*d.member = label;
    }

    Edit1 = Named(new QLineEdit(LMDFill1), "Edit1");
    Edit1->setGeometry(81, 5, 167, 21);
    Edit2 = Named(new QLineEdit(LMDFill1), "Edit2");
    Edit2->setGeometry(81, 27, 167, 21);

    prBar = Named(new PercentBar(LMDFill1), "prBar");
    prBar->setGeometry(81, 48, 167, 19);
    prBar->setRange(0, 100);

    Button1 = Named(new QPushButton(QStringLiteral("Cancel"), LMDFill1), "Button1");
    Button1->setGeometry(256, 43, 75, 22);

    Panel1 = Named(new QFrame(LMDFill1), "Panel1");
    Panel1->setGeometry(277, 0, 38, 39);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(3);
    Panel1->setAutoFillBackground(true);

    Animate1 = Named(new AnimateControl(Panel1), "Animate1");
    Animate1->setGeometry(3, 4, 32, 32);
    Animate1->setFileName(QStringLiteral("working.avi"));

    sBar = Named(new SimpleStatusBar(this), "sBar");
    sBar->setGeometry(0, 68, 336, 19);

    // Button1 comes first in the tab order, then the two boxes.
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Edit2);
    Button1->setFocus();
    fitLabels();

    connect(Button1, &QPushButton::clicked, this, [this] { app_.guarded([this] { Button1Click(); }); });
}

void HamristMainForm::buildComponents()
{
    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    Togglevisibility1 = Named(PopupMenu1->addAction(QStringLiteral("Toggle visibility")), "Togglevisibility1");
    QFont bold = Togglevisibility1->font();
    bold.setBold(true);
    Togglevisibility1->setFont(bold);
    PopupMenu1->setDefaultAction(Togglevisibility1);
    N1 = Named(PopupMenu1->addSeparator(), "N1");
    CancelandClose1 = Named(PopupMenu1->addAction(QStringLiteral("Cancel and Close")), "CancelandClose1");
    connect(Togglevisibility1, &QAction::triggered, this,
            [this] { app_.guarded([this] { Togglevisibility1Click(); }); });
    connect(CancelandClose1, &QAction::triggered, this,
            [this] { app_.guarded([this] { CancelandClose1Click(); }); });

    QStringList frames;
    for (int i = 0; i < 8; ++i)
        frames << QStringLiteral(":/assets/tray_anim%1.ico").arg(i);
    RxTrayIcon1 = Named(new TrayIcon(QIcon(QStringLiteral(":/assets/tray_still.ico")), frames, this), "RxTrayIcon1");
    RxTrayIcon1->setHint(QStringLiteral("FTP Background transfer agent..."));
    RxTrayIcon1->setPopupMenu(PopupMenu1);
    // A double click runs the menu's default item.
    connect(RxTrayIcon1, &TrayIcon::doubleClicked, this, [this] { PopupMenu1->defaultAction()->trigger(); });

    FormPlacement1 = new FormPlacement(this);
    NoTask1 = new NoTask(this);
    MultiLang1 = new MultiLang(this, RxTrayIcon1);
}

void HamristMainForm::fitLabels()
{
    for (const LabelDesign& d : kLabels) {
        QLabel* label = this->*d.member;
        if (!label)
            return; // not built yet
        const int room = d.place.right() + 1;
        // Start from the window's font again, then narrow it when the text
        // is wider than all the room left of the right edge (a design font
        // that is missing here may be replaced by a wider one).
        label->setFont(QFont());
        if (label->sizeHint().width() > room)
            narrowToFit(label, room);
        const QSize needed = label->sizeHint();
        const int width = std::min(std::max(d.place.width(), needed.width()), room);
        const int height = std::max(d.place.height(), needed.height());
        label->setGeometry(room - width, d.place.top(), width, height);
    }
}

void HamristMainForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange)
        fitLabels();
}

void HamristMainForm::CancelandClose1Click()
{
    Button1->click();
}

void HamristMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyWaitingTexts();
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // The saved place first, then the window's own show handler; both run
    // before the window is first drawn.
    app_.guarded([this] { FormPlacement1->restore(); });
    app_.guarded([this] { FormShow(); });
}

void HamristMainForm::closeEvent(QCloseEvent* event)
{
    bool mayClose = false;
    app_.guarded([&] { mayClose = FormCloseQuery(); });
    if (!mayClose) {
        event->ignore();
        return;
    }
    // A placement file that cannot be written is reported and the close
    // goes on.
    app_.guarded([this] { FormPlacement1->save(false); });
    app_.guarded([this] { FormClose(); });
    event->accept();
}

// --- AgentView ----------------------------------------------------------

void HamristMainForm::setStatusText(const std::string& text)
{
    sBar->setLocal8BitText(text);
}

void HamristMainForm::setHostText(const std::string& text)
{
    setBoxText(*Edit1, hostWaiting_, text);
}

void HamristMainForm::setFileText(const std::string& text)
{
    setBoxText(*Edit2, fileWaiting_, text);
}

void HamristMainForm::setBoxText(QLineEdit& box, std::optional<std::string>& waiting, const std::string& text)
{
    // A box lays its text out whenever the text is set, and a transfer
    // sets the file box for every file. Until the window is first shown
    // a text goes in at once; from then on it waits for the window's next
    // paint (or its next show, while it is hidden), so that of the texts
    // given within one frame only the last is laid out.
    if (!shownOnce_) {
        waiting.reset();
        putText(box, text);
        return;
    }
    waiting = text;
    box.update();
}

void HamristMainForm::applyWaitingTexts()
{
    for (auto [box, waiting] : {std::pair{Edit1, &hostWaiting_}, std::pair{Edit2, &fileWaiting_}}) {
        if (*waiting) {
            putText(*box, **waiting);
            waiting->reset();
        }
    }
}

void HamristMainForm::putText(QLineEdit& box, const std::string& text)
{
    const QString shown = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    if (box.text() != shown)
        box.setText(shown);
}

void HamristMainForm::setProgressRange(int minimum, int maximum)
{
    prBar->setRange(minimum, maximum);
}

void HamristMainForm::setProgressPosition(int position)
{
    prBar->setPosition(position);
}

void HamristMainForm::repaintProgress()
{
    prBar->repaint();
    platform::ClearUpperVectorState();
}

void HamristMainForm::setTrayAnimated(bool animated)
{
    RxTrayIcon1->setAnimated(animated);
}

void HamristMainForm::startAnimation()
{
    Animate1->setActive(true);
}

void HamristMainForm::stopAnimation()
{
    Animate1->setActive(false);
}

void HamristMainForm::setCaption(const std::string& caption)
{
    setWindowTitle(QString::fromLocal8Bit(caption.data(), static_cast<qsizetype>(caption.size())));
}

void HamristMainForm::hideForJob()
{
    hide();
    FormPlacement1->setActive(false);
}

} // namespace agent
