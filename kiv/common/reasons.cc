/*
 * Turns an errno value into a message by searching a small constant table. The table holds the
 * French texts, and translation happens at each lookup, so the result follows the language chosen
 * while the program runs.
 */
#include "common/reasons.h"

#include <cerrno>

#include "common/translation.h"

namespace {

struct Reason {
  int error;
  const char *text;
};

// Texts say what a value means to kiv, which can be narrower than the system's meaning: ESTALE
// tells of a file modified by another program during formatting.
constexpr Reason kReasons[] = {
    {ENOENT, message_id("fichier introuvable")},
    {EACCES, message_id("permission refusee")},
    {EPERM, message_id("operation non permise")},
    {EISDIR, message_id("c'est un repertoire")},
    {EINVAL, message_id("pas un fichier ordinaire")},
    {ENOTDIR, message_id("un element du chemin n'est pas un repertoire")},
    {ELOOP, message_id("trop de liens symboliques")},
    {ENAMETOOLONG, message_id("nom trop long")},
    {ESTALE, message_id("modifie par un autre programme pendant le formatage")},
    {ENOMEM, message_id("memoire insuffisante")},
    {EFBIG, message_id("taille de fichier au-dela de la limite")},
    {ENOSPC, message_id("plus de place sur le disque")},
    {EDQUOT, message_id("quota de disque depasse")},
    {EROFS, message_id("systeme de fichiers en lecture seule")},
    {ETXTBSY, message_id("fichier en cours d'execution")},
    {EIO, message_id("erreur d'entree-sortie")},
    {EAGAIN, message_id("ressource temporairement indisponible")},
    {EPIPE, message_id("tube ferme par le programme qui le lisait")},
    {EBADF, message_id("descripteur de fichier ferme ou invalide")},
    {EMFILE, message_id("trop de fichiers ouverts par le programme")},
    {ENFILE, message_id("trop de fichiers ouverts sur le systeme")},
};

}  // namespace

std::string reason_of(int error) {
  for (const Reason &r : kReasons)
    if (r.error == error) return translated(r.text);
  // A value outside the table still gives a message, with its number: 9999 reads "erreur systeme
  // 9999" in French.
  return translated_with("erreur systeme %s", {std::to_string(error)});
}
