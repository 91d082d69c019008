/*
 * Each page lives in a raw pointer slot that is filled on first use and emptied when the page
 * unloads or the program ends. Teardown has two stages: Dispose hides the page and queues its
 * deletion, so code still running inside the page stays valid until it returns to the event loop.
 * m_dying tracks these queued pages through QPointers, which turn null on deletion, and the
 * destructor deletes whatever is left there or in a slot.
 */
#include "testapp/App.h"

#include "testapp/Forms.h"

#include "testapp/frmBMBC.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmMICR.h"
#include "testapp/frmPrinter.h"
#include "testapp/frmStatistics.h"
#include "testapp/frm_Sample.h"

#include <QApplication>
#include <QLayout>
#include <QScreen>

#include <algorithm>
#include <vector>

App::App(ControlFactory& controls, Prompter& prompter) : m_controls(controls), m_prompter(prompter)
{
    m_pump = std::make_unique<OposPump>(); // before any control object
    m_main = std::make_unique<frm_Sample>(*this);
}

App::~App()
{
    delete m_statistics;
    delete m_bmbc;
    delete m_printer;
    delete m_micr;
    delete m_drawer;
    delete m_scanner;
    for (const QPointer<QWidget>& page : m_dying)
        delete page.data(); // the loop ended before their deleteLater came
    // Reset here rather than left to member destruction, so the main window goes while the other
    // members of App still exist; the pump is destroyed after it.
    m_main.reset();
}

void App::Dispose(QWidget* page)
{
    page->hide();
    // Entries whose page is already destroyed are dropped, so the list does not grow as pages are
    // opened and closed.
    m_dying.erase(std::remove_if(m_dying.begin(), m_dying.end(), [](const QPointer<QWidget>& p) { return !p; }),
                  m_dying.end());
    m_dying.emplace_back(page);
    page->deleteLater();
}

frmPrinter& App::Printer()
{
    if (m_printer)
        return *m_printer;
    auto* page = new frmPrinter(*this);
    // The slot is set before the load step, so a call to Printer() during loading finds this page
    // instead of making a second one. The return uses the local pointer because End() may have
    // emptied the slot by then.
    m_printer = page;
    page->Form_Load(); // may end the program (the registry cannot be closed): the page lives on until the loop
    return *page;
}

frmCashDrawer& App::CashDrawer()
{
    if (m_drawer)
        return *m_drawer;
    auto* page = new frmCashDrawer(*this);
    m_drawer = page;
    page->Form_Load();
    return *page;
}

frmMICR& App::Micr()
{
    if (m_micr)
        return *m_micr;
    auto* page = new frmMICR(*this);
    m_micr = page;
    page->Form_Load();
    return *page;
}

frmCheckScanner& App::CheckScanner()
{
    if (m_scanner)
        return *m_scanner;
    auto* page = new frmCheckScanner(*this);
    m_scanner = page;
    page->Form_Load();
    return *page;
}

frmBMBC& App::Bmbc()
{
    if (m_bmbc)
        return *m_bmbc;
    auto* page = new frmBMBC(*this);
    m_bmbc = page;
    page->Form_Load();
    return *page;
}

frmStatistics& App::Statistics()
{
    if (!m_statistics)
        m_statistics = new frmStatistics(*this);
    return *m_statistics;
}

void App::PlaceBesideMain(QWidget& page)
{
    // The move() at the end sets WA_Moved too, so a page is placed once and keeps its position
    // when shown again.
    if (page.isVisible() || page.testAttribute(Qt::WA_Moved))
        return;
    // the size it will show with: its layout's least size, or what the layout asks for when the
    // page was never given a size
    if (page.layout())
        page.layout()->activate();
    if (!page.testAttribute(Qt::WA_Resized))
        page.adjustSize();
    // A window manager puts a frame around it like the main window's (none without one).
    const QRect main = m_main->frameGeometry();
    // With the frame's top at 100 and the client area's at 130, the top margin is 30. Side and
    // bottom margins of 4 then make a 400x300 page claim 408x334.
    const QMargins around(m_main->geometry().left() - main.left(), m_main->geometry().top() - main.top(),
                          main.right() - m_main->geometry().right(), main.bottom() - m_main->geometry().bottom());
    std::vector<QRect> open{main};
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        // Popups and tooltips are top-level widgets too, but take up no place.
        if (w != &page && w != m_main.get() && w->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            open.push_back(w->frameGeometry());
    }
    const QScreen* screen = m_main->screen();
    const QRect room = screen ? screen->availableGeometry() : main.united(QRect(main.topLeft(), page.size()));
    page.move(Forms::FreePlace(room, page.size().grownBy(around), open));
}

template <class Page> void App::Forget(Page*& slot, Page* page)
{
    // End() may have emptied the slot already; the page is disposed of either way.
    if (slot == page)
        slot = nullptr;
    Dispose(page);
}

void App::Unloaded(frmPrinter* page)
{
    Forget(m_printer, page);
}

void App::Unloaded(frmCashDrawer* page)
{
    Forget(m_drawer, page);
}

void App::Unloaded(frmMICR* page)
{
    Forget(m_micr, page);
}

void App::Unloaded(frmBMBC* page)
{
    Forget(m_bmbc, page);
}

void App::Unloaded(frmStatistics* page)
{
    Forget(m_statistics, page);
}

void App::Unloaded(frmCheckScanner* page)
{
    Forget(m_scanner, page);
}

void App::End()
{
    m_ended = true;
    for (QWidget* page : std::initializer_list<QWidget*>{m_statistics, m_bmbc, m_printer, m_micr, m_drawer, m_scanner})
        if (page)
            Dispose(page);
    // The pages now belong to m_dying; a slot left set would make the destructor delete its page
    // twice.
    m_statistics = nullptr;
    m_bmbc = nullptr;
    m_printer = nullptr;
    m_micr = nullptr;
    m_drawer = nullptr;
    m_scanner = nullptr;
    m_main->hide();
    QCoreApplication::exit(0);
}
