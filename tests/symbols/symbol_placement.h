// The tests' way of recording a prepared symbol placement, as the commands record it: one
// transaction of the session that adds the block definition through its operation, then
// the reference to it.
#pragma once

#include <gtest/gtest.h>

#include "qn/kernel/kernel.h"
#include "symbol_block.h"

inline void RecordPlacement(IQnDocument* doc, const qn::symbols::SymbolPlacement& placed) {
    ComPtr<IQnSession> session;
    ASSERT_EQ(doc->GetSession(&session), S_OK);
    ComPtr<IQnTransaction> t;
    ASSERT_EQ(session->CreateTransaction(&t), S_OK);
    ASSERT_EQ(t->Begin(0), S_OK);
    ASSERT_EQ(t->AddOperation(placed.operation, 0), S_OK);
    ASSERT_EQ(placed.reference->put_BlockDef(placed.definition), S_OK);
    ASSERT_EQ(t->AddDbObject(placed.reference, 0, -1), S_OK);
    ASSERT_EQ(t->Commit(0), S_OK);
}
