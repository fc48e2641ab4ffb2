#pragma once

#include "console/Form1Build.h"
#include "console/MessagePresenter.h"
#include "model/ConsoleModel.h"

#include <QWidget>

#include <memory>

class CommControl;

// The console window: a view of the console's model. It shows the model's
// state in its controls and passes the operator's actions on; Form1Build
// makes its controls.
class Form1 : public QWidget, private Form1Controls
{
    Q_OBJECT
public:
    explicit Form1(std::unique_ptr<CommControl> comm, std::unique_ptr<MessagePresenter> messages = nullptr,
                   QWidget *parent = nullptr, Quarvzt::ConsoleTiming timing = Quarvzt::ConsoleTiming());
    ~Form1() override;

    // The controls, for looking at and driving them as an operator does.
    const Form1Controls &ui() const { return *this; }
    Quarvzt::ConsoleModel &model() { return *m_model; }
    const Quarvzt::ConsoleModel &model() const { return *m_model; }

private:
    QWidget *controlOf(Quarvzt::ConsoleModel::Control control) const;

    std::unique_ptr<MessagePresenter> m_messages;
    std::unique_ptr<Quarvzt::ConsoleModel> m_model;
};
