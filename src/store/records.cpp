// The process-wide record instances, set to their defaults at start-up.
#include "store/records.h"

ChatRecord Chat;
HeadRecord Head;
