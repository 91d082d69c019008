#include "testapp/App.h"

#include "testapp/frmCashDrawer.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmPrinter.h"
#include "testapp/frm_Sample.h"

#include <QApplication>

#include <algorithm>

App::App(ControlFactory& controls, Prompter& prompter) : m_controls(controls), m_prompter(prompter)
{
    m_pump = std::make_unique<OposPump>(); // before any control object
    m_main = std::make_unique<frm_Sample>(*this);
}

App::~App()
{
    delete m_printer;
    delete m_drawer;
    delete m_scanner;
    for (const QPointer<QWidget>& page : m_dying)
        delete page.data(); // the loop ended before their deleteLater came
    m_main.reset();
}

void App::Dispose(QWidget* page)
{
    page->hide();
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

frmCheckScanner& App::CheckScanner()
{
    if (m_scanner)
        return *m_scanner;
    auto* page = new frmCheckScanner(*this);
    m_scanner = page;
    page->Form_Load();
    return *page;
}

void App::Unloaded(frmPrinter* page)
{
    if (m_printer == page)
        m_printer = nullptr;
    Dispose(page);
}

void App::Unloaded(frmCashDrawer* page)
{
    if (m_drawer == page)
        m_drawer = nullptr;
    Dispose(page);
}

void App::Unloaded(frmCheckScanner* page)
{
    if (m_scanner == page)
        m_scanner = nullptr;
    Dispose(page);
}

void App::End()
{
    m_ended = true;
    for (QWidget* page :
         {static_cast<QWidget*>(m_printer), static_cast<QWidget*>(m_drawer), static_cast<QWidget*>(m_scanner)})
        if (page)
            Dispose(page);
    m_printer = nullptr;
    m_drawer = nullptr;
    m_scanner = nullptr;
    m_main->hide();
    QCoreApplication::exit(0);
}
