#pragma once
// Every view of the messages window, each in its own file pair.

#include "app/messages-window/MessagesThreadRow.h"
#include "app/messages-window/MessagesSidebar.h"
#include "app/messages-window/MessagesStateScreen.h"
#include "app/messages-window/MessagesTranscript.h"
#include "app/messages-window/MessagesComposer.h"
#include "app/messages-window/MessagesCallBar.h"
#include "app/messages-window/MessagesConversationView.h"
#include "app/messages-window/MessagesDetail.h"
