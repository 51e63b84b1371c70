#pragma once
#include <vector>

#include "app/messages/MessagesModel.h"

namespace tandril::test {

// `count` conversations for the window benchmarks: a number each, every other one with a contact
// name, a snippet, dates a minute apart and a few unread.
std::vector<SmsThreadSummary> sampleConversations(int count);
// `threads` as the loaded conversations of one connected phone, the one selected in `model`.
void showConversations(MessagesModel& model, const std::vector<SmsThreadSummary>& threads);

}  // namespace tandril::test
