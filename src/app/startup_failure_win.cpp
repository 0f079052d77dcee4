#include "app/startup_failure.h"

#include <iostream>

#include <QApplication>
#include <QMessageBox>

void report_startup_failure(const std::string& text, int& argc, char** argv)
{
    std::cerr << "Plumtide+ cannot start: " << text << std::endl;
    // A windowed program has no console to read.
    QApplication qt(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Plumtide+"),
                    QStringLiteral("Plumtide+ cannot start: ") + QString::fromStdString(text));
    box.setTextFormat(Qt::PlainText); // a path may hold anything
    box.exec();
}
