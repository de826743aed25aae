#pragma once

#include "data/services/imap_service.h"

// The messenger's mails in the INBOX: those carrying its headers; session pings on every scan, read
// or not, since each must be judged again; and, for the clean-up at start, read mails left behind
// under one of its subjects.
InboxSelection messengerInbox();
