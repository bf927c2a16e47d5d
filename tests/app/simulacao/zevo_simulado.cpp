// The simulated customer table and the simulated ZEVO that edits it: the table and the
// rows made from a seed, the records read back as a model sees them, and ZEVO's actions
// done under the locks ZEVO takes.
#include "zevo_simulado.h"

#include <xbase/writer.h>
#include <xbase/xbase.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace importacao::simulacao {
namespace {

// Written as the table's last byte, after the records, each time ZEVO appends one.
constexpr std::uint8_t kFimDeArquivo = 0x1A;

// Nine character fields of the widths given. GeraCenario creates the table with them, while
// LeQuadro and EscreveCampo reach fields through Leiaute offsets, so a change here has to agree
// with Leiaute.
std::vector<xbase::FieldDef> Campos() {
  return {{"CODIGO_CLI", 'C', 6}, {"NOME_CLI", 'C', 40}, {"FANT_CLI", 'C', 30},
          {"CPF_CLI", 'C', 11},   {"CGC_CLI", 'C', 14},  {"EMAIL", 'C', 60},
          {"OBS1", 'C', 250},     {"OBS2", 'C', 250},    {"OBS3", 'C', 250}};
}

// n decimal digits, one Below(10) draw each. Widths of 11 and 14 make CPF-sized and CNPJ-sized
// documents.
std::string Digitos(Aleatorio& a, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + a.Below(10)));
  return s;
}

// The last six decimal digits, zero-padded to CODIGO_CLI's width: 30 gives "000030" and 1234567
// gives "234567". After the modulo the string has at most six characters, so 6 - size never wraps.
std::string Codigo(std::uint32_t valor) {
  std::string s = std::to_string(valor % 1000000);
  return std::string(6 - s.size(), '0') + s;
}

// Only trailing blanks are dropped. A leading blank survives, which keeps the " "-prefixed CPFs
// made at 415 from ever matching.
std::string SemBrancos(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The document as CLIENTE may hold it: bare, punctuated, or with a blank after it.
std::string Forma(Aleatorio& a, const std::string& d) {
  // jeito from 0 to 99 picks the form. For 11 digits: 50% bare, 35% punctuated ("12345678901"
  // becomes "123.456.789-01"), 15% punctuated with a blank. For 14 digits: 60% punctuated, 30%
  // bare, 10% punctuated with a blank. Any other length, such as "" or "./-", comes back
  // unchanged.
  const std::uint32_t jeito = a.Below(100);
  if (d.size() == 11) {
    if (jeito < 50) return d;
    const std::string p =
        d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
    return jeito < 85 ? p : p + " ";  // 15 characters: searched in CGC_CLI
  }
  if (d.size() == 14) {
    const std::string p = d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" +
                          d.substr(8, 4) + "-" + d.substr(12);
    if (jeito < 60) return p;
    return jeito < 90 ? d : p + " ";  // 14 bare digits: searched in CPF_CLI
  }
  return d;
}

// Little-endian. The top byte is widened before shifting by 24 because an int shifted into its
// sign bit would overflow. Needs em + 3 inside b.
std::uint32_t LeU32(const std::vector<std::uint8_t>& b, std::size_t em) {
  return b[em] | b[em + 1] << 8 | b[em + 2] << 16 | static_cast<std::uint32_t>(b[em + 3]) << 24;
}

}  // namespace

// One code page serves both writing the seed's table and reading it back, so text survives the
// round trip.
int PaginaDeCodigo() { return os::OemCodePage(); }

// ---- the table at one moment ------------------------------------------------------------

std::uint32_t Quadro::Seguinte(std::uint32_t n) const {
  // Walks the code order from n's position and skips deleted records. When no live record follows,
  // it returns n itself, which tells the caller there is no next one.
  for (std::size_t k = posicao[n] + 1; k < ordem.size(); ++k)
    if (!regs[ordem[k]].excluido) return ordem[k];
  return n;
}

// Finds the lowest-numbered live record whose CPF_CLI (or CGC_CLI when cgc is set) equals digitos
// exactly, after trailing blanks are trimmed. Empty digits give 0 at once, so blank fields never
// match; 0 also means not found.
std::uint32_t Quadro::Procura(bool cgc, const std::string& digitos) const {
  if (digitos.empty()) return 0;
  for (std::uint32_t n = 1; n <= Registros(); ++n)
    if (!regs[n].excluido && (cgc ? regs[n].cgc : regs[n].cpf) == digitos) return n;
  return 0;
}

// Builds a snapshot of the table's records from its bytes.
Quadro LeQuadro(MemoryFileSystem& fs, const Leiaute& l) {
  const std::vector<std::uint8_t>& b = fs.Bytes(kTabela);
  const std::uint32_t contados = LeU32(b, 4);
  const auto inteiros =
      static_cast<std::uint32_t>(b.size() < l.cabecalho ? 0 : (b.size() - l.cabecalho) / l.tamanho);
  // Takes the smaller of the header's count and the number of whole records present, so a count
  // written ahead of its data is not read past. For example, a header of 40 with bytes for 39
  // records and a byte gives 39.
  const std::uint32_t n = std::min(contados, inteiros);
  Quadro q;
  // Slot 0 is unused, so regs is indexed by record number 1..n.
  q.regs.resize(std::size_t{n} + 1);
  // Converts from the code page only when a non-ASCII byte is left after trimming.
  const auto texto = [&](std::size_t em, std::uint32_t tam) {
    std::string s = SemBrancos(std::string(reinterpret_cast<const char*>(b.data() + em), tam));
    // ASCII reads the same in every code page.
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return s;
    return xbase::FromCodePage(PaginaDeCodigo(), s);
  };
  for (std::uint32_t r = 1; r <= n; ++r) {
    const std::size_t em = l.Inicio(r);
    Cadastro& c = q.regs[r];
    c.excluido = b[em] == '*';
    // The code keeps its blanks and is compared as raw bytes to give the index order.
    c.codigo.assign(reinterpret_cast<const char*>(b.data() + em + Leiaute::kCodigo),
                    Leiaute::kCodigoTam);
    c.cpf = texto(em + Leiaute::kCpf, Leiaute::kCpfTam);
    c.cgc = texto(em + Leiaute::kCgc, Leiaute::kCgcTam);
    c.email = texto(em + Leiaute::kEmail, Leiaute::kEmailTam);
  }
  q.ordem.resize(n);
  std::iota(q.ordem.begin(), q.ordem.end(), 1u);
  // Stable, so records sharing a code keep record-number order: with equal codes at 5 and 2, 2
  // comes first. Deleted records stay in ordem, and Seguinte skips them.
  std::stable_sort(q.ordem.begin(), q.ordem.end(), [&](std::uint32_t x, std::uint32_t y) {
    return q.regs[x].codigo < q.regs[y].codigo;
  });
  // posicao is the inverse of ordem: ordem[posicao[r]] == r for r from 1 to n.
  q.posicao.assign(std::size_t{n} + 1, 0);
  for (std::size_t k = 0; k < q.ordem.size(); ++k)
    q.posicao[q.ordem[k]] = static_cast<std::uint32_t>(k);
  return q;
}

// ---- the seed's table and rows ----------------------------------------------------------

Cenario GeraCenario(Aleatorio& a, MemoryFileSystem& fs) {
  Cenario c;
  fs.MakeDirectories(kPastaZevo);
  // Between 36 and 64 records.
  const std::uint32_t n = 36 + a.Below(29);
  std::vector<std::string> cpfs, cnpjs;
  // Pools of 55% and 25% of n, for example 22 CPFs and 10 CNPJs when n is 40. Records draw from
  // them with repeats, so twins sharing a document are common. With n at least 36 neither pool is
  // empty, which um relies on.
  for (std::uint32_t i = 0; i < n * 55 / 100; ++i) cpfs.push_back(Digitos(a, 11));
  for (std::uint32_t i = 0; i < n * 25 / 100; ++i) cnpjs.push_back(Digitos(a, 14));
  const auto um = [&](const std::vector<std::string>& v) {
    return v[a.Below(static_cast<std::uint32_t>(v.size()))];
  };

  struct Gerado {
    std::string codigo, cpf, cgc, email;
    bool excluido;
  };
  std::vector<Gerado> gerados(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    Gerado& g = gerados[k];
    // Codes 000010, 000020, … follow record order until the swaps at 420 shuffle them.
    g.codigo = Codigo(10 * (k + 1));
    // Shares of the draw: 55% CPF, 20% CNPJ, 10% both, 7% none, 4% a truncated punctuated CPF, 4%
    // a blank-led CPF.
    const std::uint32_t doc = a.Below(100);
    if (doc < 55) {
      g.cpf = um(cpfs);
    } else if (doc < 75) {
      g.cgc = um(cnpjs);
    } else if (doc < 85) {
      g.cpf = um(cpfs);
      g.cgc = um(cnpjs);
    } else if (doc < 92) {
    } else if (doc < 96) {
      const std::string d = um(cpfs);  // stored punctuated: never found
      g.cpf = d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3);
    } else {
      g.cpf = " " + um(cpfs).substr(0, 10);  // a leading blank: never found
    }
    // 12% of records are born deleted, and 30% have no e-mail.
    g.excluido = a.Below(100) < 12;
    g.email = a.Below(100) < 30 ? "" : "c" + std::to_string(k + 1) + "@zevo.com.br";
  }
  // n/5 swaps permute the codes, so they stay unique while code order departs from record order. A
  // swap may draw the same index twice and change nothing.
  for (std::uint32_t s = 0; s < n / 5; ++s)
    std::swap(gerados[a.Below(n)].codigo, gerados[a.Below(n)].codigo);

  {
    xbase::TableWriter w(fs, kTabela, xbase::TableFlavor::FoxPro2, Campos(), PaginaDeCodigo());
    for (std::uint32_t k = 0; k < n; ++k) {
      const Gerado& g = gerados[k];
      const std::string obs(200, static_cast<char>('a' + k % 26));
      w.Append({g.codigo, "CLIENTE " + std::to_string(k + 1), "LOJA " + std::to_string(k + 1),
                g.cpf, g.cgc, g.email, obs, obs, obs},
               g.excluido);
    }
    // Closed before BuildIndexes reads the table.
    w.Close();
  }
  std::vector<xbase::IndexFileDef> arquivos;
  for (const Indice& i : kIndices) {
    std::string nome = i.arquivo;
    // The tag name is the file name without folder or extension: "/a/B.CDX" gives "B".
    nome = nome.substr(nome.rfind('/') + 1);
    nome = nome.substr(0, nome.find('.'));
    arquivos.push_back({i.arquivo, {{nome, i.campo}}});
  }
  xbase::BuildIndexes(fs, kTabela, arquivos);
  const std::vector<std::uint8_t>& b = fs.Bytes(kTabela);
  // Header and record lengths, little-endian at bytes 8 and 10, are read from the written file
  // rather than computed.
  c.leiaute.cabecalho = b[8] | b[9] << 8;
  c.leiaute.tamanho = b[10] | b[11] << 8;

  // CPFs then CNPJs. ZEVO's Sorteia picks documents from this list.
  c.documentos = cpfs;
  c.documentos.insert(c.documentos.end(), cnpjs.begin(), cnpjs.end());

  // The rows: runs of customers in the table's order (so that following finds them), any
  // customer, unknown documents, documents without digits, customers listed again.
  const Quadro q = LeQuadro(fs, c.leiaute);
  // Between 20 and 60 rows.
  const std::uint32_t m = 20 + a.Below(41);
  std::vector<std::string> docs;  // each row's document digits ("" none)
  // Prefers the record's CPF when it is digits only, tossing a coin when a CNPJ is also present;
  // otherwise the CNPJ, else "./-". The coin is drawn only in that both-present case, so
  // reordering the conditions changes every seed's draws.
  const auto documentoDe = [&](std::uint32_t r) {
    const Gerado& g = gerados[r - 1];
    const bool cpf = !g.cpf.empty() && g.cpf.find_first_not_of("0123456789") == std::string::npos;
    if (cpf && (g.cgc.empty() || a.Below(2) == 0)) return g.cpf;
    return g.cgc.empty() ? std::string("./-") : g.cgc;
  };
  // Row shapes: 45% a run of 1–6 records in code order, which may include deleted ones and is cut
  // at the end of ordem; 25% any record; 10% unknown digits; 5% no digits; 15% a repeat of an
  // earlier row. While docs is empty the repeat branch adds nothing and the loop draws again.
  while (docs.size() < m) {
    const std::uint32_t tipo = a.Below(100);
    if (tipo < 45) {
      std::size_t k = a.Below(n);
      for (std::uint32_t len = 1 + a.Below(6); len > 0 && k < q.ordem.size() && docs.size() < m;
           --len, ++k)
        docs.push_back(documentoDe(q.ordem[k]));
    } else if (tipo < 70) {
      docs.push_back(documentoDe(1 + a.Below(n)));
    } else if (tipo < 80) {
      docs.push_back(a.Below(2) ? Digitos(a, 11) : Digitos(a, 14));
    } else if (tipo < 85) {
      docs.push_back(a.Below(2) ? "" : "./-");
    } else if (!docs.empty()) {
      docs.push_back(docs[a.Below(static_cast<std::uint32_t>(docs.size()))]);
    }
  }
  for (std::size_t i = 0; i < docs.size(); ++i) {
    LinhaCliente l;
    l.documento = Forma(a, docs[i]);
    const std::uint32_t e = a.Below(100);
    const std::string k = std::to_string(i + 1);
    // E-mails: 55% new and distinct, 10% a record's own, which may be ""; 7% an earlier row's. On
    // the first row that share falls through to the too-long case, since i is 0.
    if (e < 55) {
      l.email = "n" + k + "@quelmar.com.br";
    } else if (e < 65) {
      const std::uint32_t r = 1 + a.Below(n);
      l.email = gerados[r - 1].email;
    } else if (e < 72 && i > 0) {
      l.email = c.linhas[a.Below(static_cast<std::uint32_t>(i))].email;
    } else if (e < 77) {
      l.email = std::string(55, 'l') + k + "@x.com";  // too long for EMAIL
    } else if (e < 80) {
      l.email = "dušan" + k + "@x.com";  // š is not in code page 850
    } else if (e < 83) {
      l.email = "a\tb" + k + "@x.com";  // a control character
    } else if (e < 88) {
      l.email = "joão.ção" + k + "@x.com.br";
    } else if (e < 93) {
      l.email = "";
    } else {
      l.email = "x" + k + "@quelmar.com   ";
    }
    c.linhas.push_back(l);
  }
  return c;
}

// ---- ZEVO's actions -----------------------------------------------------------------------

const char* NomeDoTipo(Tipo tipo) {
  switch (tipo) {
    case Tipo::Email:
      return "e-mail editado";
    case Tipo::Documento:
      return "documento mudado";
    case Tipo::Exclui:
      return "registro excluído";
    case Tipo::Recupera:
      return "registro recuperado";
    case Tipo::AcrescentaNovo:
      return "registro novo acrescentado";
    case Tipo::AcrescentaConhecido:
      return "registro de documento conhecido acrescentado";
    case Tipo::Codigo:
      return "código mudado (ordem)";
    case Tipo::Reindexa:
      return "índice reescrito";
    case Tipo::Trava:
      return "trava de registro segurada";
  }
  return "";
}

// One line per action for a failure's report. Record 0, an append, is left unnamed.
std::string Descreve(const Acao& acao) {
  std::string s = NomeDoTipo(acao.tipo);
  if (acao.registro != 0) s += " " + std::to_string(acao.registro);
  switch (acao.tipo) {
    case Tipo::Email:
    case Tipo::Codigo:
      s += ": \"" + acao.valor + "\"";
      break;
    case Tipo::Documento:
      s += std::string(acao.campo == 0 ? " CPF_CLI" : " CGC_CLI") + ": \"" + acao.valor + "\"";
      break;
    case Tipo::AcrescentaNovo:
    case Tipo::AcrescentaConhecido:
      s += std::string(acao.campo == 0 ? ", CPF_CLI" : ", CGC_CLI") + " \"" + acao.valor +
           "\", código " + std::to_string(acao.duracao);
      break;
    case Tipo::Reindexa:
      s += std::string(": ") + kIndices[acao.campo].arquivo;
      break;
    case Tipo::Trava:
      // duracao is in nanoseconds: 1552'000'000 prints as "1552 ms".
      s += " por " + std::to_string(acao.duracao / 1'000'000) + " ms";
      break;
    case Tipo::Exclui:
    case Tipo::Recupera:
      break;
  }
  return s;
}

// Read from the header on each call, so an append just made is counted at once.
std::uint32_t ZevoSimulado::Registros() {
  const std::vector<std::uint8_t>& b = fs_.Bytes(kTabela);
  return LeU32(b, 4);
}

// Draws from a fresh snapshot. Shares: 25% e-mail, 15% document, 10% delete, 12% recall, 6% and 6%
// appends, 10% code, 5% reindex, 11% lock held.
Acao ZevoSimulado::Sorteia(Aleatorio& a, const std::vector<std::string>& documentos) {
  const Quadro q = LeQuadro(fs_, l_);
  const std::uint32_t n = q.Registros();
  Acao acao;
  acao.registro = 1 + a.Below(n);
  const std::uint32_t sorte = a.Below(100);
  // 20% blank, 50% a pool document of the field's width, otherwise fresh digits. The pool is also
  // skipped when it has none of that width.
  const auto documento = [&](int campo) -> std::string {
    const std::uint32_t jeito = a.Below(100);
    if (jeito < 20) return "";
    const std::size_t largura = campo == 0 ? 11 : 14;
    std::vector<std::string> daquele;
    for (const std::string& d : documentos)
      if (d.size() == largura) daquele.push_back(d);
    if (jeito < 70 && !daquele.empty())
      return daquele[a.Below(static_cast<std::uint32_t>(daquele.size()))];
    return Digitos(a, static_cast<int>(largura));
  };
  if (sorte < 25) {
    acao.tipo = Tipo::Email;
    acao.valor = "zevo" + std::to_string(a.Below(100000)) + "@x.com";
  } else if (sorte < 40) {
    acao.tipo = Tipo::Documento;
    acao.campo = static_cast<int>(a.Below(2));
    acao.valor = documento(acao.campo);
  } else if (sorte < 50) {
    acao.tipo = Tipo::Exclui;
  } else if (sorte < 62) {
    acao.tipo = Tipo::Recupera;
    std::vector<std::uint32_t> excluidos;
    for (std::uint32_t r = 1; r <= n; ++r)
      if (q.regs[r].excluido) excluidos.push_back(r);
    // With no deleted record, the random record drawn above stays, and recalling it only rewrites
    // its first byte as blank.
    if (!excluidos.empty())
      acao.registro = excluidos[a.Below(static_cast<std::uint32_t>(excluidos.size()))];
  } else if (sorte < 74) {
    acao.tipo = sorte < 68 ? Tipo::AcrescentaNovo : Tipo::AcrescentaConhecido;
    acao.registro = 0;
    acao.campo = static_cast<int>(a.Below(2));
    if (acao.tipo == Tipo::AcrescentaNovo) {
      acao.valor = Digitos(a, acao.campo == 0 ? 11 : 14);
    } else {
      const Cadastro& outro = q.regs[1 + a.Below(n)];
      // Copied as the other record stores it, so it may be empty or punctuated.
      acao.valor = acao.campo == 0 ? outro.cpf : outro.cgc;
    }
    // Codes run from 1 to 999999, carried in duracao and padded by Codigo, so 7 becomes "000007".
    acao.duracao = 1 + a.Below(999999);  // the code
  } else if (sorte < 84) {
    acao.tipo = Tipo::Codigo;
    acao.valor = Codigo(a.Below(1000000));
  } else if (sorte < 89) {
    acao.tipo = Tipo::Reindexa;
    acao.registro = 0;
    acao.campo = static_cast<int>(a.Below(5));
  } else {
    acao.tipo = Tipo::Trava;
    // Mostly a user editing a customer for a moment; sometimes longer than anyone waits.
    acao.duracao = a.Below(100) < 85 ? std::uint64_t{1 + a.Below(300)} * 1'000'000
                                     : std::uint64_t{1100 + a.Below(600)} * 1'000'000;
  }
  return acao;
}

// A record held by a Trava action counts as taken without locking again. Otherwise it takes one
// exclusive byte at Trava(n) as ZEVO, which is false when the import holds it.
bool ZevoSimulado::TravaRegistro(std::uint32_t n) {
  for (const Segura& s : seguras_)
    if (s.registro == n) return true;  // already ZEVO's
  return fs_.LockAs(kZevo, kTabela, l_.Trava(n), 1, os::LockKind::Exclusive);
}

// Keeps the lock while a Trava still holds the record, so an edit there does not end the hold
// early.
void ZevoSimulado::SoltaRegistro(std::uint32_t n) {
  for (const Segura& s : seguras_)
    if (s.registro == n) return;  // held on for its time
  fs_.UnlockAs(kZevo, kTabela, l_.Trava(n), 1);
}

void ZevoSimulado::Solta(std::uint64_t agora) {
  for (std::size_t i = 0; i < seguras_.size();) {
    // A hold ends once its deadline is at or before agora.
    if (seguras_[i].ate > agora) {
      ++i;
      continue;
    }
    const std::uint32_t n = seguras_[i].registro;
    // Erased before SoltaRegistro, which would otherwise see the hold and keep the lock. i does
    // not advance after an erase.
    seguras_.erase(seguras_.begin() + static_cast<std::ptrdiff_t>(i));
    SoltaRegistro(n);
  }
}

// Converts to the code page, then pads with blanks or cuts to tamanho bytes. Nothing is locked
// here; Faz has taken the locks already.
void ZevoSimulado::EscreveCampo(std::uint32_t n, std::uint32_t em, std::uint32_t tamanho,
                                const std::string& texto) {
  std::string bytes;
  xbase::ToCodePage(PaginaDeCodigo(), texto, &bytes);
  bytes.resize(tamanho, ' ');
  std::vector<std::uint8_t>& b = fs_.Bytes(kTabela);
  std::memcpy(b.data() + l_.Inicio(n) + em, bytes.data(), tamanho);
}

// All or nothing: on a refusal, the locks taken so far are given back and the result is false. An
// empty list succeeds.
bool ZevoSimulado::TravaIndices(const std::vector<int>& quais) {
  for (std::size_t k = 0; k < quais.size(); ++k) {
    if (!fs_.LockAs(kZevo, kIndices[quais[k]].arquivo, Leiaute::kTravaIndice, 1,
                    os::LockKind::Exclusive)) {
      for (std::size_t j = 0; j < k; ++j)
        fs_.UnlockAs(kZevo, kIndices[quais[j]].arquivo, Leiaute::kTravaIndice, 1);
      return false;
    }
  }
  return true;
}

void ZevoSimulado::SoltaIndices(const std::vector<int>& quais) {
  for (const int k : quais) fs_.UnlockAs(kZevo, kIndices[k].arquivo, Leiaute::kTravaIndice, 1);
}

// Requires each index file to have at least 12 bytes. A counter of 5 becomes 6, written as 00 00
// 00 06, and wraps at 2^32.
void ZevoSimulado::Reescreve(const std::vector<int>& quais) {
  // Built from the records in a workshop of its own, then put in place at once, with the
  // change counter (big-endian, at 8) one past the old one.
  MemoryFileSystem oficina;
  oficina.Put("/t/CLIENTES.dbf", fs_.Bytes(kTabela));
  for (const int k : quais) {
    std::string nome = kIndices[k].arquivo;
    nome = nome.substr(nome.rfind('/') + 1);
    nome = nome.substr(0, nome.find('.'));
    xbase::BuildIndexes(oficina, "/t/CLIENTES.dbf", {{"/t/NOVO.CDX", {{nome, kIndices[k].campo}}}});
    std::vector<std::uint8_t>& atual = fs_.Bytes(kIndices[k].arquivo);
    std::vector<std::uint8_t> novo = oficina.Bytes("/t/NOVO.CDX");
    const std::uint32_t contador =
        (std::uint32_t{atual[8]} << 24 | atual[9] << 16 | atual[10] << 8 | atual[11]) + 1;
    for (std::size_t i = 0; i < 4; ++i)
      novo[8 + i] = static_cast<std::uint8_t>(contador >> (24 - 8 * i));
    atual = std::move(novo);
    oficina.Remove("/t/NOVO.CDX");
  }
}

// Does one action. A refused lock gives false, with nothing written and every lock it took given
// back. mudados gets the appended or edited record.
bool ZevoSimulado::Faz(const Acao& acao, std::vector<std::uint32_t>* mudados) {
  const std::uint32_t n = acao.registro;
  const std::uint32_t registros = Registros();
  if (acao.tipo != Tipo::Reindexa && acao.tipo != Tipo::AcrescentaNovo &&
      acao.tipo != Tipo::AcrescentaConhecido && (n == 0 || n > registros))
    return true;  // a record an action left out of the replay appended
  std::vector<int> indices;
  switch (acao.tipo) {
    case Tipo::Documento:
      // The kIndices entries rebuilt: 4 for a CPF change, 2 for a CNPJ change, 0 for a code
      // change, all five for an append, the chosen one for a reindex.
      indices = {acao.campo == 0 ? 4 : 2};
      break;
    case Tipo::Codigo:
      indices = {0};
      break;
    case Tipo::Reindexa:
      indices = {acao.campo};
      break;
    case Tipo::AcrescentaNovo:
    case Tipo::AcrescentaConhecido:
      indices = {0, 1, 2, 3, 4};
      break;
    default:
      break;
  }
  const bool acrescenta =
      acao.tipo == Tipo::AcrescentaNovo || acao.tipo == Tipo::AcrescentaConhecido;
  // Edits lock their record; appends lock the header instead.
  const bool registro = acao.tipo != Tipo::Reindexa && !acrescenta;
  // An already-held record is left as it is, and its deadline is not extended. The hold ends only
  // through Solta once Nanos() passes the deadline.
  if (acao.tipo == Tipo::Trava) {
    for (const Segura& s : seguras_)
      if (s.registro == n) return true;
    if (!fs_.LockAs(kZevo, kTabela, l_.Trava(n), 1, os::LockKind::Exclusive)) return false;
    seguras_.push_back({n, fs_.Nanos() + acao.duracao});
    return true;
  }
  // Order: record or header first, then the indexes. A failure releases what was taken before.
  if (registro && !TravaRegistro(n)) return false;
  if (acrescenta &&
      !fs_.LockAs(kZevo, kTabela, Leiaute::kTravaCabecalho, 1, os::LockKind::Exclusive))
    return false;
  if (!TravaIndices(indices)) {
    if (registro) SoltaRegistro(n);
    if (acrescenta) fs_.UnlockAs(kZevo, kTabela, Leiaute::kTravaCabecalho, 1);
    return false;
  }
  std::vector<std::uint8_t>& b = fs_.Bytes(kTabela);
  switch (acao.tipo) {
    case Tipo::Email:
      EscreveCampo(n, Leiaute::kEmail, Leiaute::kEmailTam, acao.valor);
      break;
    case Tipo::Documento:
      if (acao.campo == 0)
        EscreveCampo(n, Leiaute::kCpf, Leiaute::kCpfTam, acao.valor);
      else
        EscreveCampo(n, Leiaute::kCgc, Leiaute::kCgcTam, acao.valor);
      break;
    case Tipo::Exclui:
      b[l_.Inicio(n)] = '*';
      break;
    case Tipo::Recupera:
      b[l_.Inicio(n)] = ' ';
      break;
    case Tipo::Codigo:
      EscreveCampo(n, Leiaute::kCodigo, Leiaute::kCodigoTam, acao.valor);
      break;
    case Tipo::AcrescentaNovo:
    case Tipo::AcrescentaConhecido: {
      // A copy of the last record with its own code and document, then the count.
      const std::uint32_t novo = registros + 1;
      std::vector<std::uint8_t> r(
          b.begin() + static_cast<std::ptrdiff_t>(l_.Inicio(registros)),
          b.begin() + static_cast<std::ptrdiff_t>(l_.Inicio(registros) + l_.tamanho));
      // Grows to the new record's end plus one byte, so the old end-of-file byte is overwritten.
      // With 40 records, record 41 starts where that byte was.
      b.resize(l_.Inicio(novo) + l_.tamanho + 1);
      std::memcpy(b.data() + l_.Inicio(novo), r.data(), r.size());
      b.back() = kFimDeArquivo;
      b[l_.Inicio(novo)] = ' ';
      EscreveCampo(novo, Leiaute::kCodigo, Leiaute::kCodigoTam,
                   Codigo(static_cast<std::uint32_t>(acao.duracao)));
      EscreveCampo(novo, Leiaute::kCpf, Leiaute::kCpfTam, acao.campo == 0 ? acao.valor : "");
      EscreveCampo(novo, Leiaute::kCgc, Leiaute::kCgcTam, acao.campo == 1 ? acao.valor : "");
      EscreveCampo(novo, Leiaute::kEmail, Leiaute::kEmailTam, "novo@zevo.com.br");
      // The count is written after the data, so a reader sees the record only once its bytes are
      // present.
      for (std::size_t i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(novo >> (8 * i));
      if (mudados) mudados->push_back(novo);
      break;
    }
    case Tipo::Reindexa:
    case Tipo::Trava:
      break;
  }
  // Indexes are rebuilt from the changed table while every lock is still held.
  if (!indices.empty()) Reescreve(indices);
  SoltaIndices(indices);
  // The header is released after the indexes, and the record last.
  if (acrescenta) fs_.UnlockAs(kZevo, kTabela, Leiaute::kTravaCabecalho, 1);
  if (registro) {
    SoltaRegistro(n);
    if (mudados) mudados->push_back(n);
  }
  return true;
}

}  // namespace importacao::simulacao
