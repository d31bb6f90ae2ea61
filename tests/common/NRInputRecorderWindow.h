#pragma once

#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QPoint>
#include <QString>
#include <QWidget>

// A frameless window over the test's 1280x1024 screen that records the text
// typed into it and where mouse buttons went down: the target of input that
// the receiver injects through XTest.
class NRInputRecorderWindow : public QWidget
{
public:
    NRInputRecorderWindow()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(0, 0, 1280, 1024);
        setFocusPolicy(Qt::StrongFocus);
    }
    QString typed;
    QList<QPoint> presses;

protected:
    void keyPressEvent(QKeyEvent *e) override { typed += e->text(); }
    void mousePressEvent(QMouseEvent *e) override { presses.append(e->globalPosition().toPoint()); }
};
