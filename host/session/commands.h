// Running the module's commands in a qnhost session: creating them, starting them and
// feeding their services the script's input.
#pragma once

#include <memory>

#include "session/script.h"

namespace qn::host {

class Session;

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // "run COMMAND [s=] [w=] [l=]": creates the command and starts it.
    virtual void Run(const Statement& st) = 0;
    // "command KEY CLASS [caption=TEXT]": a command account of the host (key to class).
    virtual void Register(const Statement& st) = 0;
    // point, pick, selection, angle, length, option, esc, interrupt, type, enter, space,
    // move.
    virtual void Input(const Statement& st) = 0;
    // What the user does on the drawing itself: dblclick X,Y, rclick X,Y, grip NAME N X,Y.
    virtual void Act(const Statement& st) = 0;
    // "editobject KIND CLASS": the module class that edits entities of a kind.
    virtual void RegisterEditObject(const Statement& st) = 0;
    // Whether a command is running (waiting for input).
    virtual bool Running() const = 0;
    // Execute state of the command that ended last (QNEXESTATE; NOTSTART when none).
    virtual LONG LastEndState() const = 0;
    // Ends every running command (Terminate) and lets go of the module's objects.
    virtual void Finish() = 0;
};

std::unique_ptr<CommandRunner> MakeCommandRunner(Session& session);

}  // namespace qn::host
